// Generates an IOC's start-up registration from a database definition.
//
//   dbdToRegistration INPUT.dbd OUTPUT.cpp FUNCTION_NAME
//
// Reads the registrar(NAME), function(NAME) and variable(NAME[,int|double])
// entries of INPUT.dbd and writes a C++ source defining
//   extern "C" int FUNCTION_NAME(void);
// which calls every registrar once through its pvar_func_ pointer and enters
// every variable in the IOC shell through its pvar_<type>_ pointer.  The
// generated code names the pvar_ symbols, so an entry that the linked
// libraries do not define fails the link.  A line it cannot read is reported
// as FILE:LINE and nothing is written.
#include <cctype>
#include <fstream>
#include <iostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Variable {
    std::string name;
    std::string type;  // "int" or "double"
};

struct Definitions {
    std::vector<std::string> registrars;  // pvar_func_ names, in file order
    std::vector<Variable> variables;
};

std::string trim(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool parse(const std::string &path, std::istream &in, Definitions &defs)
{
    static const std::regex entry(
        R"(^([A-Za-z]+)\s*\(\s*([A-Za-z_][A-Za-z0-9_]*)\s*(?:,\s*([A-Za-z]+)\s*)?\)$)");
    std::set<std::string> seenRegistrars;
    std::set<std::string> seenVariables;
    std::string line;
    bool ok = true;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        const std::string text = trim(line.substr(0, line.find('#')));
        if (text.empty())
            continue;
        auto fail = [&](const std::string &why) {
            std::cerr << path << ":" << lineNo << ": error: " << why << ": '" << text << "'\n";
            ok = false;
        };
        std::smatch m;
        if (!std::regex_match(text, m, entry)) {
            fail("malformed entry");
            continue;
        }
        const std::string kind = m[1], name = m[2], type = m[3];
        if (kind == "registrar" || kind == "function") {
            if (!type.empty()) {
                fail(kind + " takes one name");
                continue;
            }
            const std::string registrar = kind == "function" ? "register_func_" + name : name;
            if (seenRegistrars.insert(registrar).second)
                defs.registrars.push_back(registrar);
        } else if (kind == "variable") {
            const std::string varType = type.empty() ? "int" : type;
            if (varType != "int" && varType != "double") {
                fail("variable type must be int or double");
                continue;
            }
            if (seenVariables.insert(name).second)
                defs.variables.push_back(Variable{name, varType});
        } else {
            fail("unsupported entry '" + kind + "' (expected registrar, function or variable)");
        }
    }
    return ok;
}

std::string generate(const std::string &dbdName, const std::string &functionName,
                     const Definitions &defs)
{
    std::ostringstream out;
    out << "// Generated from " << dbdName << " by dbdToRegistration. Do not edit.\n"
        << "#include <iocsh.h>\n"
        << "#include <epicsExport.h>\n\n"
        << "extern \"C\" {\n";
    for (const auto &registrar : defs.registrars)
        out << "extern REGISTRAR pvar_func_" << registrar << ";\n";
    for (const auto &var : defs.variables)
        out << "extern " << var.type << " *pvar_" << var.type << "_" << var.name << ";\n";
    out << "int " << functionName << "(void);\n"
        << "}\n\n";

    out << "int " << functionName << "(void)\n"
        << "{\n";
    // No table without a variable: an unused one is a warning in the IOC's build.
    if (!defs.variables.empty())
        out << "    // The shell keeps pointers into this table for the life of the process.\n"
            << "    static iocshVarDef variables[" << defs.variables.size() + 1 << "];\n";
    out << "    static bool registered = false;\n"
        << "    if (registered)\n"
        << "        return 0;\n"
        << "    registered = true;\n";
    for (const auto &registrar : defs.registrars)
        out << "    pvar_func_" << registrar << "();\n";
    for (size_t i = 0; i < defs.variables.size(); ++i) {
        const auto &var = defs.variables[i];
        out << "    variables[" << i << "].name = \"" << var.name << "\";\n"
            << "    variables[" << i << "].type = "
            << (var.type == "int" ? "iocshArgInt" : "iocshArgDouble") << ";\n"
            << "    variables[" << i << "].pval = pvar_" << var.type << "_" << var.name << ";\n";
    }
    if (!defs.variables.empty())
        out << "    iocshRegisterVariable(variables);\n";
    out << "    return 0;\n"
        << "}\n";
    return out.str();
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::cerr << "usage: dbdToRegistration INPUT.dbd OUTPUT.cpp FUNCTION_NAME\n";
        return 2;
    }
    const std::string dbdPath = argv[1], outPath = argv[2], functionName = argv[3];
    static const std::regex identifier("[A-Za-z_][A-Za-z0-9_]*");
    if (!std::regex_match(functionName, identifier)) {
        std::cerr << "dbdToRegistration: '" << functionName << "' is not a C identifier\n";
        return 2;
    }
    std::ifstream in(dbdPath);
    if (!in) {
        std::cerr << "dbdToRegistration: cannot open " << dbdPath << "\n";
        return 1;
    }
    Definitions defs;
    if (!parse(dbdPath, in, defs))
        return 1;

    const std::string code = generate(dbdPath.substr(dbdPath.find_last_of('/') + 1), functionName, defs);
    std::ofstream out(outPath, std::ios::trunc);
    if (!(out << code) || !out.flush()) {
        std::cerr << "dbdToRegistration: cannot write " << outPath << "\n";
        return 1;
    }
    return 0;
}
