#pragma once
// swf::RecordingCommand: one command of a recording's frame index, built in
// one string and handed to the movie in one call:
//
//   <call ref="NAME" foo="COMMAND"><arg string="TEXT"/><arg int="-1"/><arg uint="7"/></call>
//
// The single blank before foo= and after each <arg are the only blanks; a
// command without arguments is <call ref="NAME" foo="COMMAND"></call>. The
// ref and every string argument given as outside text are XML-quoted (names
// made of Base64 characters and the underscore pass unchanged); numbers and
// the lists the writers compose from numbers and their own shape names are
// written as they are.

#include <cstdint>
#include <string>
#include <string_view>

namespace service_layer {
class SWF_Movie;
}

namespace swf {

class RecordingCommand {
public:
    RecordingCommand(std::string_view ref, std::string_view command);

    // <arg string="text"/>, text XML-quoted.
    RecordingCommand& String(std::string_view text);
    // <arg int="value"/>, signed decimal.
    RecordingCommand& Int(std::int64_t value);
    // <arg uint="value"/>, unsigned decimal.
    RecordingCommand& Uint(std::uint32_t value);
    // <arg int="0x..."/>, lowercase hexadecimal without leading zeros.
    RecordingCommand& HexInt(std::uint32_t value);

    // A string argument written piece by piece: OpenString, then numbers,
    // separators and names of the writer's own making, then CloseArg.
    RecordingCommand& OpenString();
    RecordingCommand& Number(std::int64_t value);
    RecordingCommand& Raw(std::string_view text);
    RecordingCommand& Comma() { mText += ','; return *this; }
    RecordingCommand& CloseArg();

    // The whole element (closed on the first call).
    const std::string& Text();
    // Hands the element to movie's current frame; nothing without a movie.
    void AddTo(service_layer::SWF_Movie* movie);

private:
    std::string mText;
    bool mClosed;
};

// Appends text to out, XML-quoted where it holds a character that needs it.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace swf
