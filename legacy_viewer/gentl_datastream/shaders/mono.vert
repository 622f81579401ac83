#version 440
// The item's polygon; the texture coordinate is the vertex's place in the item mapped into the
// shown part of the image.
layout(location = 0) in vec2 vertex;
layout(location = 0) out vec2 normVertex;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    float qt_width;
    float qt_height;
    float roi_x;
    float roi_y;
    float roi_w;
    float roi_h;
    float pad0;
    ivec2 sourceSize;
    float ratio;
    float reserved;
};

out gl_PerVertex { vec4 gl_Position; };

void main() {
    normVertex = vec2(vertex.x / qt_width * roi_w + roi_x, vertex.y / qt_height * roi_h + roi_y);
    gl_Position = qt_Matrix * vec4(vertex, 0.0, 1.0);
}
