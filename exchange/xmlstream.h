#pragma once
// A small streaming XML writer on an output byte stream that its user owns.
//
// The user inserts controllers (open an element, close elements, start an
// attribute, switch to character data, the prolog) and plain texts, which
// become element names, attribute values or character data depending on the
// writer's state. Open element names are kept on a stack: an end without a
// name closes the innermost element, and the destructor closes everything
// still open. Texts are written byte for byte (no code-page conversion) with
// the five XML special characters escaped; the writer adds no whitespace of
// its own apart from the line feed after the prolog.
//
// One thread at a time; the output stream must outlive the writer, whose
// destructor still writes closing tags.

#include <deque>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

namespace xmlw {

enum class WriterState : unsigned char {
  Idle = 0,            // no start tag open
  StartTagOpen = 1,    // "<name" written, the start tag not yet finished
  AttributeOpen = 2,   // inside a start tag, ` name="` written
  NamePending = 3,     // "<" written, the element name follows as text
};

enum class ControllerKind : unsigned char {
  Prolog = 0,
  Tag = 1,
  TagEnd = 2,
  Attribute = 3,
  CharData = 4,
};

class XmlStream {
 public:
  struct Controller {
    ControllerKind kind;
    std::string name;  // element or attribute name; may be empty
  };

  XmlStream(std::ostream& output, std::string encoding);
  ~XmlStream();
  XmlStream(const XmlStream&) = delete;
  XmlStream& operator=(const XmlStream&) = delete;

  XmlStream& operator<<(const Controller& controller);
  XmlStream& operator<<(std::string_view text);
  XmlStream& operator<<(const char* text) { return *this << std::string_view(text); }
  XmlStream& operator<<(const std::string& text) { return *this << std::string_view(text); }

 private:
  void EndTag(const std::string& name);
  void CloseTagStart(bool selfClosing);
  void WriteEscaped(std::string_view text);

  std::deque<std::string> tags_;
  WriterState state_ = WriterState::Idle;
  std::ostream& output_;
  bool prologWritten_ = false;
  std::ostringstream tagName_;
  std::string encoding_;
};

// Controller builders, so an insertion chain reads as the document does.
inline XmlStream::Controller prolog() { return {ControllerKind::Prolog, {}}; }
inline XmlStream::Controller tag(std::string name = {}) { return {ControllerKind::Tag, std::move(name)}; }
inline XmlStream::Controller endtag(std::string name = {}) { return {ControllerKind::TagEnd, std::move(name)}; }
inline XmlStream::Controller attr(std::string name) { return {ControllerKind::Attribute, std::move(name)}; }
inline XmlStream::Controller chardata() { return {ControllerKind::CharData, {}}; }

}  // namespace xmlw
