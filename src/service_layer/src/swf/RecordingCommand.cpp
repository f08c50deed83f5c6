/*
 * Builds one XML command by appending to a single string: the constructor opens the call, the
 * argument methods add to it and return the object so that calls chain, and Text adds the closing
 * tag once. AddTo passes the finished text to a movie, which keeps it for the frame being
 * recorded.
 */
#include "swf/RecordingCommand.h"

#include <charconv>

#include "swf/SWF_Movie.h"
#include "xml/XmlDom.h"

namespace swf {

namespace {

// The bytes XML quoting rewrites: the control characters and " & ' < >.
struct QuotedBytes {
    bool mark[256] = {};
    QuotedBytes() {
        for (int c = 0; c < 0x20; ++c) mark[c] = true;
        for (unsigned char c : {'"', '&', '\'', '<', '>'}) mark[c] = true;
    }
};
const QuotedBytes kQuotedBytes;

bool NeedsQuoting(std::string_view text) {
    bool any = false;
    // Or-ed over the whole text: no branch per byte.
    for (const char c : text) any |= kQuotedBytes.mark[static_cast<unsigned char>(c)];
    return any;
}

void AppendNumber(std::string& out, std::int64_t value) {
    // An int64 takes at most 20 characters, sign included, so to_chars cannot run out of room. It
    // writes no terminating zero, hence the append by length.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
    if (NeedsQuoting(text))
        out += hx::xml::IVlmDomXMLParser::EncodeXMLQuoting(text);
    else
        out.append(text.data(), text.size());
}

RecordingCommand::RecordingCommand(std::string_view ref, std::string_view command) : mClosed(false) {
    mText.reserve(64 + ref.size());
    mText += "<call ref=\"";
    AppendQuoted(mText, ref);
    mText += "\" foo=\"";
    // The command goes in unquoted, so it has to be a name without markup characters.
    mText.append(command.data(), command.size());
    mText += "\">";
}

RecordingCommand& RecordingCommand::String(std::string_view text) {
    OpenString();
    AppendQuoted(mText, text);
    return CloseArg();
}

RecordingCommand& RecordingCommand::Int(std::int64_t value) {
    mText += "<arg int=\"";
    AppendNumber(mText, value);
    return CloseArg();
}

RecordingCommand& RecordingCommand::Uint(std::uint32_t value) {
    mText += "<arg uint=\"";
    // Widened to 64 bits, a value above the int range stays positive: 4294967295 is not written as
    // -1.
    AppendNumber(mText, value);
    return CloseArg();
}

RecordingCommand& RecordingCommand::HexInt(std::uint32_t value) {
    mText += "<arg int=\"0x";
    // A 32-bit value has at most eight hexadecimal digits; 255 becomes 0xff.
    char buffer[16];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    mText.append(buffer, static_cast<std::size_t>(end - buffer));
    return CloseArg();
}

RecordingCommand& RecordingCommand::OpenString() {
    mText += "<arg string=\"";
    return *this;
}

RecordingCommand& RecordingCommand::Number(std::int64_t value) {
    AppendNumber(mText, value);
    return *this;
}

RecordingCommand& RecordingCommand::Raw(std::string_view text) {
    mText.append(text.data(), text.size());
    return *this;
}

RecordingCommand& RecordingCommand::CloseArg() {
    mText += "\"/>";
    return *this;
}

// Arguments have to be complete before the first call: one added later would land behind the
// closing tag.
const std::string& RecordingCommand::Text() {
    if (!mClosed) {
        mText += "</call>";
        mClosed = true;
    }
    return mText;
}

void RecordingCommand::AddTo(service_layer::SWF_Movie* movie) {
    if (movie) movie->AddXMLCommandToFrame(Text());
}

}  // namespace swf
