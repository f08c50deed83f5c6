// Assembles a small AVM2 program (ABC bytecode) from a readable description
// and writes it as one DoABC tag into a C++ source file, as the array
// swf::g_setupCommandTag of swf/SwfSetupScript.h.
//
//     abc_asm <description> <output.cpp> [<plain copy of the tag>]
//
// The description, one statement per line ('#' starts a comment):
//   doabc flags <n> name <name>         the DoABC tag's flags and name
//   abc <major> <minor> size <bytes>    ABC version; the bytecode is padded
//                                       to exactly <bytes> by one unused
//   pad "<text>"                        string constant, <text> repeated
//   class <name> extends <base>         a sealed class in the public package,
//     iinit [locals <n>] ... end        its instance initialiser and
//     cinit [locals <n>] ... end        its class initialiser
//   end
//   script [locals <n>] ... end         the script initialiser; the script's
//                                       traits get one class slot per class
// Inside a body: one instruction per line, or "<label>:". Names are
// "<package>:<name>" (":<name>" for the public package) and stand for a QName
// in that package namespace; "newclass" takes a class name. Maximum stack
// and scope depth are computed; locals default to the highest local used
// plus one.
//
// Written from the published AVM2 overview (ABC 46.16): u30 variable-length
// integers, the constant pool, method, instance, class, script and method
// body records.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::uint8_t> Bytes;

[[noreturn]] void Fail(int line, const std::string& what) {
    throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

void U8(Bytes& out, unsigned v) { out.push_back(static_cast<std::uint8_t>(v)); }
void U16(Bytes& out, unsigned v) {
    U8(out, v & 0xFF);
    U8(out, (v >> 8) & 0xFF);
}
void U32(Bytes& out, std::uint32_t v) {
    U16(out, v & 0xFFFF);
    U16(out, v >> 16);
}
void U30(Bytes& out, std::uint32_t v) {
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
}
void S24(Bytes& out, std::size_t at, std::int32_t v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
    out[at + 2] = static_cast<std::uint8_t>(v >> 16);
}
void Append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// The constant pool: strings, package namespaces and QNames, each interned.
class ConstantPool {
public:
    std::uint32_t String(const std::string& s) { return Intern(mStrings, mStringIndex, s); }
    std::uint32_t PackageNamespace(const std::string& package) {
        const std::uint32_t name = String(package);
        return Intern(mNamespaces, mNamespaceIndex, name);
    }
    // "<package>:<name>" as a QName.
    std::uint32_t QName(const std::string& text, int line) {
        const std::size_t colon = text.rfind(':');
        if (colon == std::string::npos) Fail(line, "a name needs a package part: " + text);
        const std::uint32_t ns = PackageNamespace(text.substr(0, colon));
        const std::uint32_t name = String(text.substr(colon + 1));
        return Intern(mQNames, mQNameIndex, std::make_pair(ns, name));
    }

    void Write(Bytes& out, const std::string& pad) const {
        U30(out, 0);  // integers
        U30(out, 0);  // unsigned integers
        U30(out, 0);  // doubles
        const std::size_t strings = mStrings.size() + (pad.empty() ? 0 : 1);
        U30(out, static_cast<std::uint32_t>(strings + 1));
        for (const std::string& s : mStrings) WriteString(out, s);
        if (!pad.empty()) WriteString(out, pad);
        U30(out, static_cast<std::uint32_t>(mNamespaces.size() + 1));
        for (std::uint32_t name : mNamespaces) {
            U8(out, 0x16);  // PackageNamespace
            U30(out, name);
        }
        U30(out, 0);  // namespace sets
        U30(out, static_cast<std::uint32_t>(mQNames.size() + 1));
        for (const auto& q : mQNames) {
            U8(out, 0x07);  // QName
            U30(out, q.first);
            U30(out, q.second);
        }
    }

private:
    static void WriteString(Bytes& out, const std::string& s) {
        U30(out, static_cast<std::uint32_t>(s.size()));
        out.insert(out.end(), s.begin(), s.end());
    }
    template <class T>
    static std::uint32_t Intern(std::vector<T>& items, std::map<T, std::uint32_t>& index, const T& item) {
        auto found = index.find(item);
        if (found != index.end()) return found->second;
        items.push_back(item);
        const std::uint32_t i = static_cast<std::uint32_t>(items.size());  // entry 0 is implicit
        index[item] = i;
        return i;
    }

    std::vector<std::string> mStrings;
    std::map<std::string, std::uint32_t> mStringIndex;
    std::vector<std::uint32_t> mNamespaces;
    std::map<std::uint32_t, std::uint32_t> mNamespaceIndex;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> mQNames;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> mQNameIndex;
};

// Operand kinds of the instructions the assembler knows.
enum Operand { kNone, kByte, kName, kNameArgs, kArgs, kLabel, kClass, kStringConst };

struct OpInfo {
    std::uint8_t code;
    Operand operand;
    int pops;      // values taken (plus the argument count for kArgs and kNameArgs)
    int pushes;    // values left
    int scope;     // change of the scope depth
    int local;     // local register read or written, -1 for none
    bool ends;     // control does not fall through
};

const std::map<std::string, OpInfo>& Instructions() {
    static const std::map<std::string, OpInfo> table = {
        {"nop", {0x02, kNone, 0, 0, 0, -1, false}},
        {"label", {0x09, kNone, 0, 0, 0, -1, false}},
        {"jump", {0x10, kLabel, 0, 0, 0, -1, true}},
        {"iftrue", {0x11, kLabel, 1, 0, 0, -1, false}},
        {"iffalse", {0x12, kLabel, 1, 0, 0, -1, false}},
        {"ifeq", {0x13, kLabel, 2, 0, 0, -1, false}},
        {"ifne", {0x14, kLabel, 2, 0, 0, -1, false}},
        {"popscope", {0x1D, kNone, 0, 0, -1, -1, false}},
        {"pushnull", {0x20, kNone, 0, 1, 0, -1, false}},
        {"pushbyte", {0x24, kByte, 0, 1, 0, -1, false}},
        {"pushtrue", {0x26, kNone, 0, 1, 0, -1, false}},
        {"pushfalse", {0x27, kNone, 0, 1, 0, -1, false}},
        {"pop", {0x29, kNone, 1, 0, 0, -1, false}},
        {"dup", {0x2A, kNone, 1, 2, 0, -1, false}},
        {"pushstring", {0x2C, kStringConst, 0, 1, 0, -1, false}},
        {"pushscope", {0x30, kNone, 1, 0, 1, -1, false}},
        {"returnvoid", {0x47, kNone, 0, 0, 0, -1, true}},
        {"returnvalue", {0x48, kNone, 1, 0, 0, -1, true}},
        {"constructsuper", {0x49, kArgs, 1, 0, 0, -1, false}},
        {"constructprop", {0x4A, kNameArgs, 1, 1, 0, -1, false}},
        {"callproperty", {0x46, kNameArgs, 1, 1, 0, -1, false}},
        {"callpropvoid", {0x4F, kNameArgs, 1, 0, 0, -1, false}},
        {"newclass", {0x58, kClass, 1, 1, 0, -1, false}},
        {"findpropstrict", {0x5D, kName, 0, 1, 0, -1, false}},
        {"findproperty", {0x5E, kName, 0, 1, 0, -1, false}},
        {"getlex", {0x60, kName, 0, 1, 0, -1, false}},
        {"setproperty", {0x61, kName, 2, 0, 0, -1, false}},
        {"getscopeobject", {0x65, kByte, 0, 1, 0, -1, false}},
        {"getproperty", {0x66, kName, 1, 1, 0, -1, false}},
        {"initproperty", {0x68, kName, 2, 0, 0, -1, false}},
        {"coerce", {0x80, kName, 1, 1, 0, -1, false}},
        {"getlocal0", {0xD0, kNone, 0, 1, 0, 0, false}},
        {"getlocal1", {0xD1, kNone, 0, 1, 0, 1, false}},
        {"getlocal2", {0xD2, kNone, 0, 1, 0, 2, false}},
        {"getlocal3", {0xD3, kNone, 0, 1, 0, 3, false}},
        {"setlocal1", {0xD5, kNone, 1, 0, 0, 1, false}},
        {"setlocal2", {0xD6, kNone, 1, 0, 0, 2, false}},
        {"setlocal3", {0xD7, kNone, 1, 0, 0, 3, false}},
    };
    return table;
}

struct Line {
    int number;
    std::vector<std::string> words;
};

struct Method {
    int line = 0;
    int locals = -1;
    std::vector<Line> code;
};

struct Class {
    std::string name;
    std::string base;
    Method iinit;
    Method cinit;
};

struct Program {
    std::uint32_t doabcFlags = 1;
    std::string doabcName = "frame1";
    unsigned major = 46, minor = 16;
    std::uint32_t size = 0;
    std::string pad;
    std::vector<Class> classes;
    Method script;
    bool haveScript = false;
};

std::vector<std::string> Split(const std::string& text, int line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        if (isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        } else if (text[i] == '#') {
            break;
        } else if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string::npos) Fail(line, "unterminated string");
            words.push_back(text.substr(i, close - i + 1));
            i = close + 1;
        } else {
            std::size_t j = i;
            while (j < text.size() && !isspace(static_cast<unsigned char>(text[j]))) ++j;
            words.push_back(text.substr(i, j - i));
            i = j;
        }
    }
    return words;
}

int Number(const std::string& word, int line) {
    try {
        std::size_t used = 0;
        const long v = std::stol(word, &used, 0);
        if (used != word.size() || v < 0 || v > 0x3FFFFFFF) throw std::invalid_argument(word);
        return static_cast<int>(v);
    } catch (const std::exception&) {
        Fail(line, "not a number: " + word);
    }
}

// Reads "[locals <n>]" after a body keyword, then the body up to "end".
void ReadBody(std::istream& in, int& lineNo, const Line& head, std::size_t from, Method& method) {
    method.line = head.number;
    for (std::size_t i = from; i < head.words.size(); i += 2) {
        if (head.words[i] != "locals" || i + 1 >= head.words.size()) Fail(head.number, "expected: locals <n>");
        method.locals = Number(head.words[i + 1], head.number);
    }
    std::string text;
    while (std::getline(in, text)) {
        ++lineNo;
        Line line{lineNo, Split(text, lineNo)};
        if (line.words.empty()) continue;
        if (line.words[0] == "end") return;
        method.code.push_back(line);
    }
    Fail(head.number, "body without end");
}

Program Parse(std::istream& in) {
    Program p;
    std::string text;
    int lineNo = 0;
    Class* current = nullptr;
    while (std::getline(in, text)) {
        ++lineNo;
        const Line line{lineNo, Split(text, lineNo)};
        const std::vector<std::string>& w = line.words;
        if (w.empty()) continue;
        if (current) {
            if (w[0] == "iinit") {
                ReadBody(in, lineNo, line, 1, current->iinit);
            } else if (w[0] == "cinit") {
                ReadBody(in, lineNo, line, 1, current->cinit);
            } else if (w[0] == "end") {
                if (current->iinit.line == 0 || current->cinit.line == 0)
                    Fail(lineNo, "class " + current->name + " needs iinit and cinit");
                current = nullptr;
            } else {
                Fail(lineNo, "unexpected in a class: " + w[0]);
            }
        } else if (w[0] == "doabc" && w.size() == 5 && w[1] == "flags" && w[3] == "name") {
            p.doabcFlags = static_cast<std::uint32_t>(Number(w[2], lineNo));
            p.doabcName = w[4];
        } else if (w[0] == "abc" && w.size() == 5 && w[3] == "size") {
            p.major = static_cast<unsigned>(Number(w[1], lineNo));
            p.minor = static_cast<unsigned>(Number(w[2], lineNo));
            p.size = static_cast<std::uint32_t>(Number(w[4], lineNo));
        } else if (w[0] == "pad" && w.size() == 2 && w[1].size() > 2 && w[1].front() == '"') {
            p.pad = w[1].substr(1, w[1].size() - 2);
        } else if (w[0] == "class" && w.size() == 4 && w[2] == "extends") {
            p.classes.push_back(Class{w[1], w[3], Method(), Method()});
            current = &p.classes.back();
        } else if (w[0] == "script") {
            ReadBody(in, lineNo, line, 1, p.script);
            p.haveScript = true;
        } else {
            Fail(lineNo, "unknown statement: " + w[0]);
        }
    }
    if (current) Fail(lineNo, "class without end");
    if (!p.haveScript) Fail(lineNo, "no script");
    return p;
}

struct Body {
    Bytes code;
    int maxStack = 0;
    int maxScope = 0;
    int locals = 1;
};

// Assembles one method body, checking stack and scope depth along the way.
Body Assemble(const Method& method, ConstantPool& pool, const std::map<std::string, std::uint32_t>& classIndex) {
    Body body;
    std::map<std::string, std::size_t> labels;
    std::vector<std::pair<std::size_t, std::pair<std::string, int>>> fixups;  // operand offset, (label, line)
    std::map<std::string, std::pair<int, int>> labelDepth;                    // label -> (stack, scope)
    int stack = 0, scope = 0, highestLocal = 0;
    bool reachable = true;
    auto arrive = [&](const std::string& label, int line) {
        auto known = labelDepth.find(label);
        if (known == labelDepth.end()) {
            labelDepth[label] = std::make_pair(stack, scope);
        } else if (known->second != std::make_pair(stack, scope)) {
            Fail(line, "stack or scope depth differs at " + label);
        }
    };
    for (const Line& line : method.code) {
        const std::vector<std::string>& w = line.words;
        if (w.size() == 1 && w[0].back() == ':') {
            const std::string label = w[0].substr(0, w[0].size() - 1);
            if (labels.count(label)) Fail(line.number, "label twice: " + label);
            labels[label] = body.code.size();
            if (reachable) arrive(label, line.number);
            auto depth = labelDepth.find(label);
            if (depth == labelDepth.end()) Fail(line.number, "label reached by no branch: " + label);
            stack = depth->second.first;
            scope = depth->second.second;
            reachable = true;
            continue;
        }
        auto found = Instructions().find(w[0]);
        if (found == Instructions().end()) Fail(line.number, "unknown instruction: " + w[0]);
        if (!reachable) Fail(line.number, "unreachable instruction");
        const OpInfo& op = found->second;
        const std::size_t want = op.operand == kNone ? 1 : (op.operand == kNameArgs ? 3 : 2);
        if (w.size() != want) Fail(line.number, w[0] + " takes " + std::to_string(want - 1) + " operand(s)");
        U8(body.code, op.code);
        int pops = op.pops;
        switch (op.operand) {
            case kNone:
                break;
            case kByte:
                U8(body.code, static_cast<unsigned>(Number(w[1], line.number)) & 0xFF);
                break;
            case kName:
                U30(body.code, pool.QName(w[1], line.number));
                break;
            case kNameArgs:
                U30(body.code, pool.QName(w[1], line.number));
                pops += Number(w[2], line.number);
                U30(body.code, static_cast<std::uint32_t>(Number(w[2], line.number)));
                break;
            case kArgs:
                pops += Number(w[1], line.number);
                U30(body.code, static_cast<std::uint32_t>(Number(w[1], line.number)));
                break;
            case kStringConst:
                if (w[1].size() < 2 || w[1].front() != '"') Fail(line.number, "expected a quoted string");
                U30(body.code, pool.String(w[1].substr(1, w[1].size() - 2)));
                break;
            case kClass: {
                auto c = classIndex.find(w[1]);
                if (c == classIndex.end()) Fail(line.number, "unknown class: " + w[1]);
                U30(body.code, c->second);
                break;
            }
            case kLabel:
                fixups.push_back(std::make_pair(body.code.size(), std::make_pair(w[1], line.number)));
                body.code.insert(body.code.end(), 3, 0);
                break;
        }
        if (stack < pops) Fail(line.number, "stack underflow at " + w[0]);
        stack += op.pushes - pops;
        scope += op.scope;
        if (scope < 0) Fail(line.number, "scope underflow at " + w[0]);
        body.maxStack = std::max(body.maxStack, stack);
        body.maxScope = std::max(body.maxScope, scope);
        if (op.local > highestLocal) highestLocal = op.local;
        if (op.operand == kLabel) arrive(w[1], line.number);
        if (op.ends) reachable = false;
    }
    if (reachable) Fail(method.line, "body falls off its end");
    for (const auto& fix : fixups) {
        auto target = labels.find(fix.second.first);
        if (target == labels.end()) Fail(fix.second.second, "unknown label: " + fix.second.first);
        const std::int64_t relative =
            static_cast<std::int64_t>(target->second) - static_cast<std::int64_t>(fix.first + 3);
        S24(body.code, fix.first, static_cast<std::int32_t>(relative));
    }
    body.locals = method.locals >= 0 ? method.locals : highestLocal + 1;
    if (body.locals <= highestLocal) Fail(method.line, "locals below the highest local used");
    return body;
}

// The ABC file with a pad string of padLength bytes (none for 0).
Bytes WriteAbc(const Program& p, std::size_t padLength) {
    ConstantPool pool;
    std::map<std::string, std::uint32_t> classIndex;
    for (std::size_t i = 0; i < p.classes.size(); ++i) classIndex[p.classes[i].name] = static_cast<std::uint32_t>(i);

    // Methods: per class its iinit and cinit, then the script initialiser.
    std::vector<const Method*> methods;
    std::vector<std::uint32_t> classNames, baseNames;
    for (const Class& c : p.classes) {
        classNames.push_back(pool.QName(":" + c.name, c.iinit.line));
        baseNames.push_back(pool.QName(c.base, c.iinit.line));
        methods.push_back(&c.iinit);
        methods.push_back(&c.cinit);
    }
    methods.push_back(&p.script);
    std::vector<Body> bodies;
    for (const Method* m : methods) bodies.push_back(Assemble(*m, pool, classIndex));

    std::string pad;
    while (pad.size() < padLength) pad += p.pad.empty() ? std::string(" ") : p.pad;
    pad.resize(padLength);

    Bytes out;
    U16(out, p.minor);
    U16(out, p.major);
    pool.Write(out, pad);
    U30(out, static_cast<std::uint32_t>(methods.size()));
    for (std::size_t i = 0; i < methods.size(); ++i) {
        U30(out, 0);  // parameters
        U30(out, 0);  // return type: any
        U30(out, 0);  // no name
        U8(out, 0);   // flags
    }
    U30(out, 0);  // metadata
    U30(out, static_cast<std::uint32_t>(p.classes.size()));
    for (std::size_t i = 0; i < p.classes.size(); ++i) {
        U30(out, classNames[i]);
        U30(out, baseNames[i]);
        U8(out, 0x01);  // sealed
        U30(out, 0);    // interfaces
        U30(out, static_cast<std::uint32_t>(2 * i));  // iinit
        U30(out, 0);                                  // instance traits
    }
    for (std::size_t i = 0; i < p.classes.size(); ++i) {
        U30(out, static_cast<std::uint32_t>(2 * i + 1));  // cinit
        U30(out, 0);                                      // class traits
    }
    U30(out, 1);  // scripts
    U30(out, static_cast<std::uint32_t>(methods.size() - 1));
    U30(out, static_cast<std::uint32_t>(p.classes.size()));
    for (std::size_t i = 0; i < p.classes.size(); ++i) {
        U30(out, classNames[i]);
        U8(out, 0x04);                                // trait kind Class
        U30(out, static_cast<std::uint32_t>(i + 1));  // slot
        U30(out, static_cast<std::uint32_t>(i));      // class
    }
    U30(out, static_cast<std::uint32_t>(bodies.size()));
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const Body& b = bodies[i];
        U30(out, static_cast<std::uint32_t>(i));
        U30(out, static_cast<std::uint32_t>(std::max(b.maxStack, 1)));
        U30(out, static_cast<std::uint32_t>(b.locals));
        U30(out, 0);  // initial scope depth
        U30(out, static_cast<std::uint32_t>(std::max(b.maxScope, 1)));
        U30(out, static_cast<std::uint32_t>(b.code.size()));
        Append(out, b.code);
        U30(out, 0);  // exceptions
        U30(out, 0);  // traits
    }
    return out;
}

// Finds the pad length that makes the ABC exactly p.size bytes.
Bytes PaddedAbc(const Program& p) {
    const Bytes bare = WriteAbc(p, 0);
    if (p.size == 0) return bare;
    if (bare.size() > p.size) throw std::runtime_error("the bytecode is longer than its size");
    std::size_t padLength = p.size - bare.size();
    for (int attempt = 0; attempt < 8 && padLength > 0; ++attempt) {
        const Bytes padded = WriteAbc(p, padLength);
        if (padded.size() == p.size) return padded;
        padLength -= padded.size() - p.size;
    }
    throw std::runtime_error("no pad length gives the size " + std::to_string(p.size));
}

Bytes DoAbcTag(const Program& p, const Bytes& abc) {
    Bytes body;
    U32(body, p.doabcFlags);
    body.insert(body.end(), p.doabcName.begin(), p.doabcName.end());
    U8(body, 0);
    Append(body, abc);
    Bytes tag;
    U16(tag, (82u << 6) | 0x3F);  // DoABC, long header
    U32(tag, static_cast<std::uint32_t>(body.size()));
    Append(tag, body);
    return tag;
}

void WriteSource(const std::string& path, const Bytes& tag) {
    std::ofstream out(path);
    out << "// Generated by abc_asm from rec_player.abcasm; do not edit.\n"
        << "#include \"swf/SwfSetupScript.h\"\n\n"
        << "static_assert(swf::kSetupCommandTagSize == " << tag.size() << ", \"setup script size\");\n\n"
        << "namespace swf {\n\nconst std::uint8_t g_setupCommandTag[kSetupCommandTagSize] = {";
    for (std::size_t i = 0; i < tag.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ");
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X,", tag[i]);
        out << hex;
    }
    out << "\n};\n\n}  // namespace swf\n";
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: abc_asm <description> <output.cpp> [<tag file>]\n";
        return 2;
    }
    try {
        std::ifstream in(argv[1]);
        if (!in) throw std::runtime_error(std::string("cannot read ") + argv[1]);
        const Program program = Parse(in);
        const Bytes tag = DoAbcTag(program, PaddedAbc(program));
        WriteSource(argv[2], tag);
        if (argc > 3) {
            std::ofstream raw(argv[3], std::ios::binary);
            raw.write(reinterpret_cast<const char*>(tag.data()), static_cast<std::streamsize>(tag.size()));
            if (!raw) throw std::runtime_error(std::string("cannot write ") + argv[3]);
        }
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return 0;
}
