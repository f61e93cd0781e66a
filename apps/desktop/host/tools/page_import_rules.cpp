// Build-time tool: writes the page's module of the asset import's rules, from the host's
// own definitions (the header marks and limits of the platform runtime, the import's words),
// so that the page refuses a file the import would refuse, in the host's words and by the
// host's marks and numbers, before reading more than its header, and the two can never differ.
//
//   page_import_rules <output.js>
//
// The file is rewritten only when its text changes, so that the page's files are not
// embedded again for nothing.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "veltrim/host/assets/asset_import.hpp"
#include "veltrim/platform-runtime/media_header.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: page_import_rules <output.js>\n";
        return 2;
    }
    const fs::path output = argv[1];
    namespace runtime = veltrim::platform_runtime;
    namespace host = veltrim::host;
    const auto text = [](std::string_view words) { return nlohmann::json(words).dump(); };
    std::ostringstream module;
    module << "// Written when the program is built, from the host's asset import. Do not edit.\n"
           << "\n"
           << "// How many of a file's first bytes tell its kind.\n"
           << "export const HEADER_BYTES = " << runtime::media_header_size << ";\n"
           << "\n"
           << "// The kinds an import takes, tried in this order: a file is of the first whose\n"
           << "// marks ([offset, bytes]) its first bytes all carry, and takes at most `limit`\n"
           << "// bytes.\n"
           << "export const KINDS = [\n";
    for (const runtime::MediaSignature& signature : runtime::media_signatures) {
        nlohmann::json marks = nlohmann::json::array();
        for (const runtime::HeaderMark& mark : signature.marks) {
            if (mark.bytes.empty()) continue;
            nlohmann::json bytes = nlohmann::json::array();
            for (const char byte : mark.bytes) bytes.push_back(static_cast<unsigned char>(byte));
            marks.push_back({mark.offset, bytes});
        }
        module << "  { mime: " << text(signature.mime) << ", marks: " << marks.dump()
               << ", limit: " << runtime::media_size_limit(signature.mime) << " },\n";
    }
    module
        << "];\n"
        << "\n"
        << "// The words a file is refused in, checked in this order: it has no bytes, it is of\n"
        << "// no kind, it is over its kind's limit. {name}, {limit} and {size} stand for the\n"
        << "// file's name, the limit and its size in bytes.\n"
        << "export const EMPTY_WORDS = " << text(host::empty_words) << ";\n"
        << "export const UNSUPPORTED_WORDS = " << text(host::unsupported_words) << ";\n"
        << "export const TOO_LARGE_WORDS = " << text(host::too_large_words) << ";\n";

    std::ostringstream before;
    if (std::ifstream in(output, std::ios::binary); in) before << in.rdbuf();
    if (before.str() == module.str()) return 0;
    fs::create_directories(output.parent_path());
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << module.str();
        if (!out) {
            std::cerr << "cannot write " << temporary << "\n";
            return 1;
        }
    }
    fs::rename(temporary, output);
    return 0;
}
