// Build-time tool: writes the page's module of the asset import's rules, from the host's
// own definition, so that the page refuses a file over the largest import in the host's
// words and by the host's number, and the two can never differ.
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
#include "veltrim/host/command_interface.hpp"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: page_import_rules <output.js>\n";
        return 2;
    }
    const fs::path output = argv[1];
    std::ostringstream module;
    module << "// Written when the program is built, from the host's asset import. Do not edit.\n"
           << "\n"
           << "// The largest file an import takes, in bytes.\n"
           << "export const LARGEST_IMPORT = " << veltrim::host::largest_import_bytes << ";\n"
           << "\n"
           << "// The words a file over its limit is refused in; {limit}, {name} and {size} stand\n"
           << "// for the limit, the file's name and its size in bytes.\n"
           << "export const TOO_LARGE_WORDS = "
           << nlohmann::json(std::string(veltrim::host::too_large_words)).dump() << ";\n";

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
