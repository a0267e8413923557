// Materials and textures of the glTF conversion: the base colour (and emissive) map and
// colour of each material, textures decoded from their stored encoding into embedded PNG.
#include "kovalt2/gltf/gltf_convert.h"
#include "kovalt2/lib/kovalt2_record.h"
#include "kovalt2/lib/kovalt2_texture.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <algorithm>
#include <cstring>

namespace kv2 {

namespace {

using kovalt2::material;

// The PNG writer's output callback: `context` is the byte vector being filled, and each call
// appends to what is already there.
void AppendBytes(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    const auto* begin = static_cast<const uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + size);
}

// The texture as an embedded PNG image; -1 when it cannot be decoded.
int ConvertTexture(gltf_conversion& c, const kovalt2::texture* texture) {
    if (!texture) {
        return -1;
    }
    // Failures are remembered as -1 too, so a texture shared by several materials is decoded, and
    // warned about, only once.
    if (auto found = c.Textures.find(texture); found != c.Textures.end()) {
        return found->second;
    }
    std::string name =
        texture->FromFileName && *texture->FromFileName ? texture->FromFileName : "texture";
    kovalt2::rgba_image image;
    std::string error;
    int result = -1;
    if (!kovalt2::DecodeTextureLevel(*texture, 0, 0, &image, &error)) {
        c.Warn("texture " + name + ": " + error + "; left out");
    } else if (image.Width == 0 || image.Height == 0) {
        c.Warn("texture " + name + " holds no pixels; left out");
    } else {
        std::vector<uint8_t> png;
        // Four bytes per pixel with rows packed tightly, hence the stride of four times the width.
        stbi_write_png_to_func(AppendBytes, &png, image.Width, image.Height, 4, image.Pixels.data(),
                               image.Width * 4);
        tinygltf::Model& model = c.Document.Model();
        tinygltf::Image out;
        out.name = name;
        out.mimeType = "image/png";
        out.bufferView = c.Document.AddBytes(png);
        model.images.push_back(std::move(out));
        // The first converted texture creates the one sampler, and every texture refers to it as
        // sampler 0.
        if (model.samplers.empty()) {
            tinygltf::Sampler sampler;
            sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
            sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
            model.samplers.push_back(sampler);
        }
        tinygltf::Texture gltfTexture;
        gltfTexture.source = int(model.images.size() - 1);
        gltfTexture.sampler = 0;
        model.textures.push_back(gltfTexture);
        // Materials refer to the texture entry, not to the image behind it, so the texture's index
        // is what gets cached and returned.
        result = int(model.textures.size() - 1);
    }
    c.Textures.emplace(texture, result);
    return result;
}

// The texture of the first map whose usage names `usage` (ASCII case ignored), or of the
// material itself for the base colour.
const kovalt2::texture* MapTexture(const material& m, const char* usage) {
    for (int i = 0; i < m.MapCount && m.Maps; ++i) {
        const kovalt2::material_map& map = m.Maps[i];
        // An entry without a usage or a map is passed over. The first match ends the search even
        // when its own texture is null, in which case the caller sees the same null as for no
        // match.
        if (map.Usage && map.Map && kovalt2::EqualsIgnoringCase(map.Usage, usage)) {
            return map.Map->Texture;
        }
    }
    return nullptr;
}

// Looks the colour up by member name in the material's extended data. `rgb` is written only when
// the result is true, so callers must not read it after a false.
bool ColourMember(const material& m, const char* name, double rgb[3]) {
    const kovalt2::variant_reference& extended = m.ExtendedData;
    if (!extended.Type || !extended.Object) {
        return false;
    }
    kovalt2::MemberValue member = kovalt2::Record(extended.Type, extended.Object).Member(name);
    // Three elements are enough; a fourth, such as an alpha, is not read.
    if (!member.IsValid() || member.ElementCount() < 3) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        rgb[i] = std::clamp(member.Real(uint32_t(i)), 0.0, 1.0);
    }
    return true;
}

} // namespace

int ConvertMaterial(gltf_conversion& c, const material* m) {
    if (!m) {
        return -1;
    }
    // Materials are matched by address, not by name, so two records of the same name become two
    // glTF materials, while one record used by many primitives is converted once.
    if (auto found = c.Materials.find(m); found != c.Materials.end()) {
        return found->second;
    }
    tinygltf::Material out;
    out.name = m->Name ? m->Name : "";
    // glTF's default metallic factor is 1, which would render a plain diffuse material as metal.
    out.pbrMetallicRoughness.metallicFactor = 0.0;
    out.pbrMetallicRoughness.roughnessFactor = 1.0;
    double colour[3];
    if (ColourMember(*m, "Diffuse Color", colour)) {
        out.pbrMetallicRoughness.baseColorFactor = {colour[0], colour[1], colour[2], 1.0};
    }
    const kovalt2::texture* base = MapTexture(*m, "Diffuse Color");
    // The material's own texture stands in only when no diffuse map supplies one.
    if (!base) {
        base = m->Texture;
    }
    // When the texture could not be converted, the index is -1 and the diffuse colour set above
    // stays in force.
    if (int texture = ConvertTexture(c, base); texture >= 0) {
        out.pbrMetallicRoughness.baseColorTexture.index = texture;
        // The map's colours replace the material's own colour, as the tool shows them.
        out.pbrMetallicRoughness.baseColorFactor = {1.0, 1.0, 1.0, 1.0};
    }
    if (int texture = ConvertTexture(c, MapTexture(*m, "Self-Illumination")); texture >= 0) {
        out.emissiveTexture.index = texture;
        // glTF multiplies the emissive map by this factor, whose default is black, so the map
        // would have no effect without it.
        out.emissiveFactor = {1.0, 1.0, 1.0};
    }
    c.Document.Model().materials.push_back(std::move(out));
    int index = int(c.Document.Model().materials.size() - 1);
    c.Materials.emplace(m, index);
    return index;
}

} // namespace kv2
