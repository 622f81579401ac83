#version 440
// Packed 24-bit colour in a grey texture three times as wide: the pixel's three bytes are three
// neighbouring texels, read at their centres so the sampler's filter leaves them as they are.
layout(location = 0) in vec2 normVertex;
layout(location = 0) out vec4 fragColor;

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
layout(binding = 1) uniform sampler2D texSampler;

float texel(float col, float row) {
    return texture(texSampler, vec2((col + 0.5) / float(3 * sourceSize.x), (row + 0.5) / float(sourceSize.y))).r;
}

void main() {
    float c = clamp(floor(normVertex.x * float(sourceSize.x)), 0.0, float(sourceSize.x - 1));
    float row = clamp(floor(normVertex.y * float(sourceSize.y)), 0.0, float(sourceSize.y - 1));
    float r = texel(3.0 * c, row);
    float g = texel(3.0 * c + 1.0, row);
    float b = texel(3.0 * c + 2.0, row);
    fragColor = vec4(vec3(r, g, b) * ratio, 1.0) * qt_Opacity;
}
