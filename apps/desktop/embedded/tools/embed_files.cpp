// Build-time tool: writes a C++ source holding every file of a folder as one
// Brotli stream, keyed by "/" + its relative path, with the script-hash list.
// Further folders (files the build made) join the table under the same rule; a key
// that two folders hold is an error.
//
//   embed_files <folder> <output.cpp> <function name> [<further folder>...]

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string brotli(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string script_hash(std::string text) {
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf.push_back(text[i]);
    }
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(lf.data()),
                      static_cast<gssize>(lf.size()));
    guint8 digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, length);
    std::string out = "'sha256-" + std::string(base64) + "'";
    g_free(base64);
    return out;
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%03o", c);
            out += buffer;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: embed_files <folder> <output.cpp> <function name> [<further "
                     "folder>...]\n";
        return 2;
    }
    std::vector<fs::path> roots = {argv[1]};
    for (int i = 4; i < argc; ++i) roots.emplace_back(argv[i]);
    const fs::path output = argv[2];
    const std::string function = argv[3];

    // Each file with its key, in key order.
    std::vector<std::pair<std::string, fs::path>> found;
    for (const fs::path& root : roots) {
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            // Named before the "/" is put in front: on a temporary, g++ 12 at -O3 warns
            // falsely that the copy may overlap (-Wrestrict).
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            if (entry.is_regular_file()) found.emplace_back("/" + relative, entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    for (std::size_t i = 1; i < found.size(); ++i) {
        if (found[i].first == found[i - 1].first) {
            std::cerr << "embed_files: " << found[i].first << " is in two folders\n";
            return 1;
        }
    }
    std::vector<fs::path> files;
    std::vector<std::string> keys;
    for (auto& [key, path] : found) {
        keys.push_back(key);
        files.push_back(path);
    }

    std::ostringstream src;
    src << "// Generated when the program is built. Do not edit.\n"
        << "#include \"veltrim/embedded/file_table.hpp\"\n\n"
        << "namespace veltrim::embedded {\nnamespace {\n\n";
    std::vector<std::string> hashes;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string bytes = read_file(files[i]);
        const std::string packed = brotli(bytes);
        sizes.push_back(bytes.size());
        if (keys[i].ends_with(".js")) hashes.push_back(script_hash(bytes));
        src << "alignas(16) const unsigned char file_" << i << "[] = {";
        for (std::size_t k = 0; k < packed.size(); ++k) {
            if (k % 24 == 0) src << "\n";
            src << static_cast<unsigned>(static_cast<unsigned char>(packed[k])) << ",";
        }
        src << "\n};\n\n";
    }
    src << "const EmbeddedFile files[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        src << "    {" << cpp_string(keys[i]) << ", file_" << i << ", " << sizes[i] << "},\n";
    }
    if (files.empty()) src << "    {\"\", {}, 0},\n";
    src << "};\n\nconst std::string_view script_hashes[] = {\n";
    for (const auto& hash : hashes) src << "    " << cpp_string(hash) << ",\n";
    if (hashes.empty()) src << "    \"\",\n";
    src << "};\n\n}  // namespace\n\n"
        << "const FileTable& " << function << "() {\n"
        << "    static const FileTable table{std::span<const EmbeddedFile>(files, " << files.size()
        << "), std::span<const std::string_view>(script_hashes, " << hashes.size() << ")};\n"
        << "    return table;\n}\n\n}  // namespace veltrim::embedded\n";

    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << src.str();
        if (!out) {
            std::cerr << "cannot write " << temporary << "\n";
            return 1;
        }
    }
    fs::rename(temporary, output);
    return 0;
}
