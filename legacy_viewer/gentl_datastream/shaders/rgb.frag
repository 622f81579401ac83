#version 440
// 32-bit colour: the texture format puts the channels in order.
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

void main() {
    fragColor = vec4(texture(texSampler, normVertex).rgb * ratio, 1.0) * qt_Opacity;
}
