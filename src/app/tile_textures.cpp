// Tile textures on OpenGL.
#include "app/tile_textures.hpp"

#include <GLFW/glfw3.h>

namespace korvane::app {

tiles::TextureId create_tile_texture(const std::string& name, const tiles::Image& image) {
    (void)name;
    // OpenGL reads width × height × 4 bytes without knowing the buffer's size: 256 × 256 needs
    // 262144. Widening before multiplying avoids int overflow.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() <
            static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        return 0;
    }
    // The current binding is put back at the end, so other drawing code finds its texture still
    // bound.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are packed without padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, image.width, image.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 image.rgba.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    return tex;
}

void release_tile_texture(tiles::TextureId id) {
    // 0 is what create_tile_texture returns for a refused image, so there is nothing to delete.
    if (id != 0) {
        auto tex = static_cast<GLuint>(id);
        glDeleteTextures(1, &tex);
    }
}

}  // namespace korvane::app
