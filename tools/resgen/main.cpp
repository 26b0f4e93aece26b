// prt_resgen: turns a list of files into the embedded resource table: a header declaring, per
// resource, its bytes and size, and a C++ source with the lookups. The bytes are pulled in by
// the assembler (.incbin), so multi-megabyte files cost no compile time; each is followed by two
// zero bytes the size does not count, so text resources also read as zero-terminated strings.
//
// usage: prt_resgen --header OUT.h --source OUT.cpp [--namespace NAME]
//                   --file ORIGINAL_FILE_NAME PATH [--file ...]
// The resource name is the original file name with every "." replaced by "_" and every "-"
// removed; it must then be a valid identifier. Lookup by name goes through a 32-bit hash (h = h * 31 + signed byte), so two
// names with the same hash are refused here rather than shadowing each other at run time.
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Resource {
    std::string original;  // original file name
    std::string name;      // identifier
    std::string path;
    std::int64_t size = 0;
    std::uint32_t hash = 0;
};

std::uint32_t nameHash(const std::string& s) {
    std::uint32_t h = 0;
    for (char c : s) h = h * 31u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)));
    return h;
}

bool isIdentifier(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    return true;
}

// Text that is safe inside a C++ string literal and, for paths, inside an assembler string too.
std::string quoted(const std::string& s, const char* what) {
    for (char c : s)
        if (c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20)
            throw std::runtime_error(std::string(what) + " '" + s + "' contains a quote, backslash or control character");
    return "\"" + s + "\"";
}

void writeIfChanged(const std::string& path, const std::string& text) {
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::ostringstream old;
            old << in.rdbuf();
            if (old.str() == text) return;
        }
    }
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << text;
        if (!out) throw std::runtime_error("cannot write '" + tmp + "'");
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write '" + path + "'");
}

void usage() {
    std::fprintf(stderr,
                 "usage: prt_resgen --header OUT.h --source OUT.cpp [--namespace NAME]\n"
                 "                  --file ORIGINAL_FILE_NAME PATH [--file ...]\n");
}

int run(int argc, char** argv) {
    std::string header, source, ns = "BinaryData";
    std::vector<Resource> resources;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--header" && i + 1 < argc) {
            header = argv[++i];
        } else if (a == "--source" && i + 1 < argc) {
            source = argv[++i];
        } else if (a == "--namespace" && i + 1 < argc) {
            ns = argv[++i];
        } else if (a == "--file" && i + 2 < argc) {
            Resource r;
            r.original = argv[++i];
            r.path = argv[++i];
            resources.push_back(r);
        } else {
            usage();
            return 2;
        }
    }
    if (header.empty() || source.empty() || !isIdentifier(ns)) {
        usage();
        return 2;
    }

    const std::set<std::string> reserved = {"namedResourceList", "namedResourceListSize", "originalFilenames",
                                            "getNamedResource", "getNamedResourceOriginalFilename"};
    std::set<std::string> names;
    std::map<std::uint32_t, std::string> hashes;
    for (Resource& r : resources) {
        r.name.clear();
        for (char c : r.original)
            if (c != '-') r.name += c == '.' ? '_' : c;
        if (!isIdentifier(r.name) || reserved.count(r.name) != 0)
            throw std::runtime_error("'" + r.original + "' does not give a usable resource name ('" + r.name + "')");
        quoted(r.original, "file name");
        quoted(r.path, "path");
        if (!names.insert(r.name).second) throw std::runtime_error("resource name '" + r.name + "' appears twice");
        r.hash = nameHash(r.name);
        if (!hashes.emplace(r.hash, r.name).second)
            throw std::runtime_error("resource names '" + hashes[r.hash] + "' and '" + r.name +
                                     "' have the same hash; rename one of the files");
        struct stat st {};
        if (stat(r.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            throw std::runtime_error("cannot read '" + r.path + "'");
        r.size = static_cast<std::int64_t>(st.st_size);
        if (r.size > 0x7fffffffLL - 2) throw std::runtime_error("'" + r.path + "' is too large to embed");
    }
    for (const Resource& r : resources)
        if (names.count(r.name + "Size") != 0)
            throw std::runtime_error("resource name '" + r.name + "Size' clashes with the size of '" + r.name + "'");

    std::ostringstream h;
    h << "// Generated by prt_resgen: the embedded resource table. Do not edit.\n#pragma once\n\n"
      << "namespace " << ns << " {\n\n";
    for (const Resource& r : resources)
        h << "extern const char* const " << r.name << ";\nconstexpr int " << r.name << "Size = " << r.size << ";\n\n";
    h << "constexpr int namedResourceListSize = " << resources.size() << ";\n"
      << "extern const char* const namedResourceList[];\n"
      << "extern const char* const originalFilenames[];\n\n"
      << "// The resource's bytes (followed by two zero bytes not counted in the size), or null with\n"
      << "// dataSizeInBytes = 0 when no resource has that name.\n"
      << "const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes);\n\n"
      << "// The original file name of a resource, or null.\n"
      << "const char* getNamedResourceOriginalFilename(const char* resourceNameUTF8);\n\n"
      << "}  // namespace " << ns << "\n";

    std::ostringstream s;
    s << "// Generated by prt_resgen: the embedded resource table. Do not edit.\n"
      << "#include \"" << header.substr(header.find_last_of('/') + 1) << "\"\n\n"
      << "#include <cstring>\n\n"
      << "// The bytes, included by the assembler straight from the files.\n"
      << "#if defined(__APPLE__)\n"
      << "#define PRT_RES_SECTION \".pushsection __TEXT,__const\\n\"\n#define PRT_RES_SYMBOL(s) \"_\" s\n"
      << "#define PRT_RES_HIDDEN(s) \".private_extern \" PRT_RES_SYMBOL(s) \"\\n\"\n"
      << "#else\n"
      << "#define PRT_RES_SECTION \".pushsection .rodata\\n\"\n#define PRT_RES_SYMBOL(s) s\n"
      << "#define PRT_RES_HIDDEN(s) \".hidden \" s \"\\n\"\n"
      << "#endif\n"
      << "#define PRT_RES_EMBED(sym, path) \\\n"
      << "    __asm__(PRT_RES_SECTION \".balign 16\\n\" \".globl \" PRT_RES_SYMBOL(sym) \"\\n\" \\\n"
      << "            PRT_RES_HIDDEN(sym) PRT_RES_SYMBOL(sym) \":\\n\" \".incbin \\\"\" path \"\\\"\\n\" \\\n"
      << "            \".byte 0, 0\\n\" \".popsection\\n\")\n\n";
    for (std::size_t i = 0; i < resources.size(); ++i) {
        const std::string sym = "prt_resource_" + ns + "_" + std::to_string(i);
        s << "PRT_RES_EMBED(\"" << sym << "\", " << quoted(resources[i].path, "path") << ");\n"
          << "extern \"C\" __attribute__((visibility(\"hidden\"))) const char " << sym << "[];\n";
    }
    s << "\nnamespace " << ns << " {\n\n";
    for (std::size_t i = 0; i < resources.size(); ++i)
        s << "const char* const " << resources[i].name << " = prt_resource_" << ns << "_" << i << ";\n";
    s << "\nconst char* const namedResourceList[] = {\n";
    for (const Resource& r : resources) s << "    " << quoted(r.name, "name") << ",\n";
    s << "    nullptr};\n\nconst char* const originalFilenames[] = {\n";
    for (const Resource& r : resources) s << "    " << quoted(r.original, "file name") << ",\n";
    s << "    nullptr};\n\n"
      << "const char* getNamedResource(const char* resourceNameUTF8, int& dataSizeInBytes) {\n"
      << "    dataSizeInBytes = 0;\n"
      << "    if (resourceNameUTF8 == nullptr || *resourceNameUTF8 == 0) return nullptr;\n"
      << "    unsigned int hash = 0;\n"
      << "    while (*resourceNameUTF8 != 0)\n"
      << "        hash = 31u * hash + static_cast<unsigned int>(static_cast<int>(static_cast<signed char>(*resourceNameUTF8++)));\n"
      << "    switch (hash) {\n";
    for (const Resource& r : resources)
        s << "        case 0x" << std::hex << r.hash << std::dec << "u: dataSizeInBytes = " << r.name
          << "Size; return " << r.name << ";\n";
    s << "        default: break;\n    }\n    return nullptr;\n}\n\n"
      << "const char* getNamedResourceOriginalFilename(const char* resourceNameUTF8) {\n"
      << "    if (resourceNameUTF8 == nullptr) return nullptr;\n"
      << "    for (int i = 0; i < namedResourceListSize; ++i)\n"
      << "        if (std::strcmp(namedResourceList[i], resourceNameUTF8) == 0) return originalFilenames[i];\n"
      << "    return nullptr;\n}\n\n"
      << "}  // namespace " << ns << "\n";

    writeIfChanged(header, h.str());
    writeIfChanged(source, s.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "prt_resgen: %s\n", e.what());
        return 1;
    }
}
