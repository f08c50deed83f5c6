#include "xml/XmlParser.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <vector>

#include "xml/XmlBlocks.h"

namespace xtree {

namespace {

// Character classes: whitespace is any byte 0x01..0x20; a name character is
// a letter, a digit, '_', ':', '-', '.' or a byte from 0x80 up, so that a
// name written in UTF-8 is read whole.
enum : unsigned char { kSpace = 1, kName = 2 };

// Built at compile time, so a parse during static initialisation is safe.
struct CharClasses {
    unsigned char table[256];
    constexpr CharClasses() : table() {
        for (int c = 1; c <= 0x20; ++c) table[c] = kSpace;
        for (int c = 'A'; c <= 'Z'; ++c) table[c] = kName;
        for (int c = 'a'; c <= 'z'; ++c) table[c] = kName;
        for (int c = '0'; c <= '9'; ++c) table[c] = kName;
        table[static_cast<unsigned char>('_')] = kName;
        table[static_cast<unsigned char>(':')] = kName;
        table[static_cast<unsigned char>('-')] = kName;
        table[static_cast<unsigned char>('.')] = kName;
        for (int c = 0x80; c <= 0xFF; ++c) table[c] = kName;
    }
};

constexpr CharClasses kClasses;

inline bool IsSpace(char c) { return kClasses.table[static_cast<unsigned char>(c)] == kSpace; }
inline bool IsName(char c) { return kClasses.table[static_cast<unsigned char>(c)] == kName; }
inline bool IsQuote(char c) { return c == '"' || c == '\''; }

inline char* SkipSpace(char* s) {
    while (IsSpace(*s)) ++s;
    return s;
}

inline char* SkipName(char* s) {
    while (IsName(*s)) ++s;
    return s;
}

// The first c from s on, or the terminating zero.
inline char* FindChar(char* s, char c) { return strchrnul(s, c); }

// The first occurrence of the three bytes a b '>' from s on (as in "-->" and
// "]]>"), or the terminating zero.
char* FindCloser(char* s, char a, char b) {
    for (;;) {
        s = strchrnul(s, a);
        if (!*s) return s;
        if (s[1] == b && s[2] == '>') return s;
        ++s;
    }
}

// The first c from s on that stands outside single or double quotes, or
// the terminating zero (also when the text ends inside a quote).
char* FindOutsideQuotes(char* s, char c) {
    char quote = 0;
    for (; *s; ++s) {
        if (quote) {
            if (*s == quote) quote = 0;
        } else if (IsQuote(*s)) {
            quote = *s;
        } else if (*s == c) {
            break;
        }
    }
    return s;
}

// The '?' that ends an instruction: the first one outside quoted values
// with a '>' right behind it (any other '?' is content). A quote left open to
// the end of the text (an apostrophe in running words, "<?pi don't?>")
// quotes nothing, so then the first "?>" after it ends the instruction;
// without one the instruction has no end here.
char* FindInstructionEnd(char* s) {
    char quote = 0;
    char* opened = nullptr;
    for (; *s; ++s) {
        if (quote) {
            if (*s == quote) quote = 0;
        } else if (IsQuote(*s)) {
            quote = *s;
            opened = s;
        } else if (*s == '?' && s[1] == '>') {
            return s;
        }
    }
    if (!quote) return s;
    char* end = std::strstr(opened, "?>");
    return end ? end : s;
}

// Scanner state for one call of parse_in_place. The scan is a loop over
// steps, each of which moves the position on and names the next step; a
// DOCTYPE subset scanned for declarations is a region of its own, entered
// and left through a heap stack of frames instead of by recursion.
class Scanner {
public:
    Scanner(char* text, t_xml_node_struct* current, long grow, std::uint32_t options)
        : mS(text), mCurrent(current), mGrow(grow > 0 ? grow : 1), mOptions(options & 0xFFFFu) {}

    char* Run();

private:
    enum class Step {
        Search,       // move to the next '<'
        Tag,          // mS is behind a '<': dispatch on the byte there
        CharData,     // mS is right behind markup: text, or the next tag
        AfterMarkup,  // behind other markup: text inside an element, else the next '<'
        RegionEnd,    // a zero byte: end of the text or of a scanned subset
        Stop          // the whole scan ends
    };

    struct Frame {
        char* after;                // behind the subset's closing ']'; none when unterminated
        t_xml_node_struct* doctype;  // the record whose subset is scanned
    };

    bool Has(std::uint32_t option) const { return (mOptions & option) != 0; }
    void Enter(t_xml_node_struct* node) { mCurrent = node; }
    void Leave() { mCurrent = mCurrent->parent; }
    t_xml_node_struct* Add(node_kind kind) { return blocks::AppendNode(mCurrent, kind, mGrow, &mArena); }
    t_xml_attribute_struct* AddAttribute(t_xml_node_struct* node, long grow) {
        return blocks::AppendAttribute(node, grow, &mArena);
    }
    // Trims or normalises a text when option is set.
    void Trim(char*& text, std::uint32_t option) const;
    // Searches on from a byte c at mS that may already have been overwritten
    // by a terminator.
    Step SearchFrom(char c);
    // Moves behind the next '>' from `from` on, leaves the current record and
    // goes on with next.
    Step LeaveBehind(char* from, Step next);

    Step Search();
    Step Tag();
    Step CharData();
    Step Instruction();
    Step Bang();
    Step Section(node_kind kind, bool keep);
    Step Doctype();
    Step Subset(t_xml_node_struct* doctype);
    Step Declaration();
    Step ClosingTag();
    Step ElementName();
    Step Attributes();
    // Leaves the instruction: behind its "?>" when it has one, reading
    // character data; else searching on from c, the byte at mS.
    Step EndInstruction(char c);
    Step RegionEnd();

    // The ']' that closes the '[' at open, or the terminating zero.
    char* MatchBracket(char* open);

    blocks::Arena mArena;  // the pages the records are carved from
    char* mS;
    t_xml_node_struct* mCurrent;
    long mGrow;
    std::uint32_t mOptions;
    // The '?' of the "?>" that ends the instruction being read; none when
    // the text holds no end for it.
    char* mInstructionEnd = nullptr;
    std::vector<Frame> mFrames;
    // Matching brackets found inside scanned subsets (open, close), sorted by
    // open: nested subsets then need no second scan.
    std::vector<std::pair<char*, char*>> mBrackets;
};

char* Scanner::Run() {
    Step step = Step::Search;
    for (;;) {
        switch (step) {
        case Step::Search: step = Search(); break;
        case Step::Tag: step = Tag(); break;
        case Step::CharData: step = CharData(); break;
        case Step::AfterMarkup: step = mCurrent->kind == kind_element ? Step::CharData : Step::Search; break;
        case Step::RegionEnd: step = RegionEnd(); break;
        case Step::Stop: return mS;
        }
    }
}

void Scanner::Trim(char*& text, std::uint32_t option) const {
    if (!Has(option) || !text) return;
    text = Has(opt_normalize) ? normalize_whitespace(text) : trim_whitespace(text);
}

Scanner::Step Scanner::SearchFrom(char c) {
    ++mS;
    return c == '<' ? Step::Tag : Step::Search;
}

Scanner::Step Scanner::LeaveBehind(char* from, Step next) {
    mS = FindChar(from, '>');
    if (!*mS) return Step::RegionEnd;
    Leave();
    ++mS;
    return next;
}

Scanner::Step Scanner::Search() {
    mS = FindChar(mS, '<');
    if (!*mS) return Step::RegionEnd;
    ++mS;
    return Step::Tag;
}

Scanner::Step Scanner::Tag() {
    const char c = *mS;
    if (c == '?') return Instruction();
    if (c == '!') return Bang();
    if (c == '/') return ClosingTag();
    if (IsName(c)) {
        t_xml_node_struct* element = Add(kind_element);
        if (!element) return Step::Stop;
        Enter(element);
        return ElementName();
    }
    if (!c) return Step::RegionEnd;
    return Step::Search;
}

Scanner::Step Scanner::CharData() {
    char* start = mS;
    mS = SkipSpace(mS);
    if (!*mS) return Step::RegionEnd;
    if (*mS == '<') {
        ++mS;
        return *mS == '/' ? ClosingTag() : Tag();
    }
    t_xml_node_struct* text = Add(kind_text);
    if (!text) return Step::Stop;
    text->value = start;
    mS = FindChar(mS, '<');
    if (!*mS) return Step::RegionEnd;
    *mS++ = 0;
    Trim(text->value, opt_trim_text);
    if (*mS != '/') return Step::Tag;
    // A closing tag right behind text: close and read text again.
    return LeaveBehind(mS, Step::CharData);
}

Scanner::Step Scanner::Instruction() {
    ++mS;  // the '?'
    if (Has(opt_instructions) && IsName(*mS)) {
        // Its end is found first; the target and the attributes are read up
        // to it, and every byte that can start no attribute ends it there.
        char* end = FindInstructionEnd(mS);
        mInstructionEnd = *end ? end : nullptr;
        t_xml_node_struct* instruction = Add(kind_instruction);
        if (!instruction) return Step::Stop;
        Enter(instruction);
        return ElementName();
    }
    mS = FindChar(mS, '>');
    if (!*mS) return Step::RegionEnd;
    ++mS;
    return Step::AfterMarkup;
}

Scanner::Step Scanner::Bang() {
    ++mS;  // the '!'
    if (*mS == '-') {
        ++mS;
        if (*mS == '-' && Has(opt_comments)) {
            ++mS;
            t_xml_node_struct* comment = Add(kind_comment);
            if (!comment) return Step::Stop;
            comment->value = mS;
            mS = FindCloser(mS, '-', '-');
            if (!*mS) return Step::RegionEnd;
            *mS = 0;
            mS += 3;
            Trim(comment->value, opt_trim_comments);
            return Step::CharData;
        }
        mS = FindCloser(mS, '-', '-');
        if (!*mS) return Step::RegionEnd;
        mS += 3;
        return Step::CharData;
    }
    if (*mS == '[') {
        if (std::strncmp(mS, "[CDATA[", 7) == 0) {
            mS += 7;
            return Section(kind_cdata, Has(opt_cdata));
        }
        if (std::strncmp(mS, "[INCLUDE[", 9) == 0) {
            mS += 9;
            return Section(kind_include, Has(opt_doctype));
        }
        return Step::Search;
    }
    if (*mS == 'D') {
        if (std::strncmp(mS, "DOCTYPE", 7) == 0) {
            mS += 7;
            return Doctype();
        }
        return Step::Search;
    }
    if (IsName(*mS)) return Declaration();
    if (!*mS) return Step::RegionEnd;
    return Step::Search;
}

Scanner::Step Scanner::Section(node_kind kind, bool keep) {
    t_xml_node_struct* section = nullptr;
    if (keep) {
        section = Add(kind);
        if (!section) return Step::Stop;
        section->value = mS;
    }
    mS = FindCloser(mS, ']', ']');
    if (!*mS) return Step::RegionEnd;
    if (section) {
        *mS = 0;
        Trim(section->value, opt_trim_cdata);
    }
    mS += 3;
    return Step::CharData;
}

Scanner::Step Scanner::Doctype() {
    mS = SkipSpace(mS);
    if (!*mS) return Step::RegionEnd;
    const bool keep = Has(opt_doctype);
    t_xml_node_struct* doctype = nullptr;
    if (keep) {
        doctype = Add(kind_doctype);
        if (!doctype) return Step::Stop;
        Enter(doctype);
        t_xml_attribute_struct* name = AddAttribute(doctype, 1);
        if (!name) return Step::Stop;
        name->name = name->value = mS;
    }
    mS = SkipName(mS);
    char c = *mS;
    if (keep) *mS = 0;
    // Words and quoted strings up to '>' or '['; c is the byte at mS, which
    // may already be a terminator.
    for (;;) {
        if (!c) return Step::RegionEnd;
        if (c == '>') {
            if (keep) Leave();
            ++mS;
            return Step::AfterMarkup;
        }
        if (c == '[') return Subset(doctype);
        if (IsName(c)) {
            char* word = mS;
            mS = SkipName(mS);
            c = *mS;
            if (keep) {
                t_xml_attribute_struct* attribute = AddAttribute(doctype, 1);
                if (!attribute) return Step::Stop;
                attribute->name = attribute->value = word;
                *mS = 0;
            }
            continue;
        }
        if (IsQuote(c)) {
            char* close = FindChar(mS + 1, c);
            if (!*close) {
                mS = close;
                return Step::RegionEnd;
            }
            if (keep) {
                t_xml_attribute_struct* attribute = AddAttribute(doctype, 1);
                if (!attribute) return Step::Stop;
                attribute->value = mS + 1;
                *close = 0;
            }
            mS = close + 1;
            c = *mS;
            continue;
        }
        c = *++mS;  // whitespace or a stray byte
    }
}

Scanner::Step Scanner::Subset(t_xml_node_struct* doctype) {
    char* open = mS;
    char* close = MatchBracket(open);
    char* after = *close ? close + 1 : nullptr;
    if (!doctype) {
        if (!after) {
            mS = close;
            return Step::RegionEnd;
        }
        mS = FindChar(after, '>');
        if (!*mS) return Step::RegionEnd;
        ++mS;
        return Step::AfterMarkup;
    }
    doctype->value = open + 1;
    *close = 0;
    if (Has(opt_dtd)) {
        mFrames.push_back(Frame{after, doctype});
        mS = open + 1;
        return Step::Search;
    }
    if (Has(opt_dtd_only)) {
        mS = after ? after : close;
        return Step::Stop;
    }
    Trim(doctype->value, opt_trim_doctype);
    if (!after) {
        mS = close;
        return Step::RegionEnd;
    }
    return LeaveBehind(after, Step::AfterMarkup);
}

char* Scanner::MatchBracket(char* open) {
    auto known = std::lower_bound(mBrackets.begin(), mBrackets.end(), std::make_pair(open, static_cast<char*>(nullptr)));
    if (known != mBrackets.end() && known->first == open) return known->second;
    char* p = open + 1;
    if (!Has(opt_dtd)) {
        // The subset is not scanned again, so the depth is all we need.
        std::size_t depth = 1;
        for (; *p; ++p) {
            if (*p == '[') {
                ++depth;
            } else if (*p == ']' && --depth == 0) {
                break;
            }
        }
        return p;
    }
    // Remember every pair inside, so that DOCTYPEs nested in the subset
    // find their end without scanning it again.
    std::vector<char*> opens{open};
    const std::size_t first = mBrackets.size();
    for (; *p; ++p) {
        if (*p == '[') {
            opens.push_back(p);
        } else if (*p == ']') {
            mBrackets.emplace_back(opens.back(), p);
            opens.pop_back();
            if (opens.empty()) break;
        }
    }
    for (char* unclosed : opens) mBrackets.emplace_back(unclosed, p);
    std::sort(mBrackets.begin() + static_cast<std::ptrdiff_t>(first), mBrackets.end());
    return p;
}

Scanner::Step Scanner::Declaration() {
    char* keyword = mS;
    mS = SkipName(mS);
    char c = *mS;
    *mS = 0;
    node_kind kind = kind_entity_decl;
    if (std::strcmp(keyword, "ATTLIST") == 0) {
        kind = kind_attlist_decl;
    } else if (std::strcmp(keyword, "ELEMENT") == 0) {
        kind = kind_element_decl;
    } else if (std::strcmp(keyword, "NOTATION") == 0) {
        kind = kind_notation_decl;
    }
    t_xml_node_struct* declaration = Add(kind);
    if (!declaration) return Step::Stop;
    Enter(declaration);
    if (!c) return Step::RegionEnd;
    if (!IsSpace(c)) {
        Leave();
        return SearchFrom(c);
    }
    mS = SkipSpace(mS + 1);
    if (!*mS) return Step::RegionEnd;
    char* name = mS;
    if (*mS == '%') {
        // A parameter entity: the '%' joins the name even across whitespace.
        ++mS;
        if (IsSpace(*mS)) {
            mS = SkipSpace(mS);
            if (!*mS) return Step::RegionEnd;
            mS[-1] = '%';
            name = mS - 1;
        }
    } else if (!IsName(*mS)) {
        Leave();
        return Step::Search;
    }
    declaration->name = name;
    mS = SkipName(mS);
    c = *mS;
    *mS = 0;
    if (!c) return Step::RegionEnd;
    if (!IsSpace(c)) {
        Leave();
        return SearchFrom(c);
    }
    mS = SkipSpace(mS + 1);
    if (!*mS) return Step::RegionEnd;
    declaration->value = mS;
    mS = kind == kind_entity_decl ? FindOutsideQuotes(mS, '>') : FindChar(mS, '>');
    if (!*mS) return Step::RegionEnd;
    *mS++ = 0;
    Trim(declaration->value, opt_trim_declarations);
    Leave();
    return Step::AfterMarkup;
}

Scanner::Step Scanner::ClosingTag() { return LeaveBehind(mS, Step::AfterMarkup); }

Scanner::Step Scanner::ElementName() {
    mCurrent->name = mS;
    mS = SkipName(mS);
    const char c = *mS;
    *mS = 0;
    if (!c) return Step::RegionEnd;
    if (mCurrent->kind == kind_instruction) {
        if (!IsSpace(c)) return EndInstruction(c);
        ++mS;
        return Attributes();
    }
    if (c == '/') return LeaveBehind(mS + 1, Step::AfterMarkup);
    ++mS;
    if (IsSpace(c)) return Attributes();
    return Step::CharData;
}

Scanner::Step Scanner::Attributes() {
    mS = SkipSpace(mS);
    // c is the byte at mS; after a name it may already be a terminator.
    char c = *mS;
    for (;;) {
        if (IsName(c)) {
            t_xml_attribute_struct* attribute = AddAttribute(mCurrent, mGrow);
            if (!attribute) return Step::Stop;
            attribute->name = mS;
            mS = SkipName(mS);
            c = *mS;
            *mS = 0;
            if (!c) return Step::RegionEnd;
            if (IsSpace(c)) {
                mS = SkipSpace(mS + 1);
                c = *mS;
            }
            if (c != '=') continue;  // no value; read on at this byte
            mS = SkipSpace(mS + 1);
            c = *mS;
            if (!IsQuote(c)) continue;  // no quoted value; read on at this byte
            attribute->value = mS + 1;
            char* close = FindChar(mS + 1, c);
            if (!*close) {
                mS = close;
                return Step::RegionEnd;
            }
            *close = 0;
            Trim(attribute->value, opt_trim_attributes);
            mS = close + 1;
            c = *mS;
            if (mCurrent->kind == kind_instruction) {
                // Another attribute, or the end (any other byte ends it too).
                mS = SkipSpace(mS);
                c = *mS;
                continue;
            }
            if (c == '>') {
                ++mS;
                return Step::CharData;
            }
            if (c == '/') {
                Leave();
                mS = SkipSpace(mS + 1);
                if (*mS == '>') ++mS;
                return Step::CharData;
            }
            if (IsSpace(c)) {
                mS = SkipSpace(mS);
                c = *mS;
            }
            continue;
        }
        // No attribute starts here.
        if (!c) return Step::RegionEnd;
        if (mCurrent->kind == kind_instruction) return EndInstruction(c);
        if (c == '>') {
            ++mS;
            return Step::CharData;
        }
        if (c == '/') {
            if (mS[1] == '>') {
                Leave();
                mS += 2;
                return Step::AfterMarkup;
            }
            ++mS;
            return Step::Search;
        }
        return SearchFrom(c);
    }
}

Scanner::Step Scanner::EndInstruction(char c) {
    Leave();
    if (!mInstructionEnd) return SearchFrom(c);
    mS = mInstructionEnd + 2;
    return Step::CharData;
}

Scanner::Step Scanner::RegionEnd() {
    if (mFrames.empty()) return Step::Stop;
    const Frame frame = mFrames.back();
    mFrames.pop_back();
    mCurrent = frame.doctype;
    if (!frame.after || Has(opt_dtd_only)) {
        if (frame.after) mS = frame.after;
        return Step::Stop;
    }
    return LeaveBehind(frame.after, Step::AfterMarkup);
}

}  // namespace

char* parse_in_place(char* text, t_xml_node_struct* current, long grow, std::uint32_t options) {
    if (!text || !current) return text;
    Scanner scanner(text, current, grow, options);
    try {
        return scanner.Run();
    } catch (const std::exception&) {
        // Only the frame and bracket stacks can throw (out of memory); the
        // tree built so far stays.
        return text;
    }
}

char* trim_whitespace(char* text) {
    if (!text) return text;
    text = SkipSpace(text);
    char* end = text + std::strlen(text);
    while (end > text && IsSpace(end[-1])) --end;
    *end = 0;
    return text;
}

char* normalize_whitespace(char* text) {
    if (!text) return text;
    text = SkipSpace(text);
    char* out = text;
    for (char* in = text; *in;) {
        if (IsSpace(*in)) {
            in = SkipSpace(in);
            if (*in) *out++ = ' ';
        } else {
            *out++ = *in++;
        }
    }
    *out = 0;
    return text;
}

xml_parser::xml_parser()
    : mDocument(nullptr), mGrowth(default_growth), mOwnsTree(true), mBuffer(nullptr), mStop(nullptr),
      mOptions(opt_default) {}

xml_parser::~xml_parser() { clear(); }

void xml_parser::clear() {
    if (mOwnsTree) free_tree(mDocument);
    mDocument = nullptr;
    std::free(mBuffer);
    mBuffer = nullptr;
    mStop = nullptr;
}

t_xml_node_struct* xml_parser::new_document() {
    clear();
    mDocument = new_node(kind_document);
    return mDocument;
}

char* xml_parser::load_in_place(char* buffer) {
    t_xml_node_struct* document = buffer ? new_document() : nullptr;
    if (!document) {
        std::free(buffer);
        return nullptr;
    }
    mBuffer = buffer;
    mStop = parse_in_place(mBuffer, document, mGrowth, mOptions);
    return mStop;
}

bool xml_parser::load(const char* text, std::size_t length) {
    if (!text || length == static_cast<std::size_t>(-1)) return false;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) return false;
    std::memcpy(copy, text, length);
    copy[length] = 0;
    return load_in_place(copy) != nullptr;
}

bool xml_parser::load(const char* text) { return text && load(text, std::strlen(text)); }

}  // namespace xtree
