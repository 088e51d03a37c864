#include "exchange/xmlstream.h"

#include <algorithm>

namespace xmlw {

XmlStream::XmlStream(std::ostream& output, std::string encoding)
    : output_(output), encoding_(std::move(encoding)) {}

XmlStream::~XmlStream() {
  if (state_ == WriterState::NamePending) {
    // The name never became complete: the element is not pushed.
    output_ << "/>";
    state_ = WriterState::Idle;
  }
  while (!tags_.empty()) EndTag(tags_.back());
}

XmlStream& XmlStream::operator<<(const Controller& c) {
  switch (c.kind) {
    case ControllerKind::Prolog:
      if (!prologWritten_ && state_ == WriterState::Idle) {
        output_ << "<?xml version=\"" << 1 << '.' << 0 << "\" encoding=\"" << encoding_ << "\"?>\n";
        prologWritten_ = true;
      }
      break;
    case ControllerKind::Tag:
      CloseTagStart(false);
      output_ << '<';
      if (c.name.empty()) {
        tagName_.str({});
        state_ = WriterState::NamePending;
      } else {
        output_ << c.name;
        tags_.push_back(c.name);
        state_ = WriterState::StartTagOpen;
      }
      break;
    case ControllerKind::TagEnd:
      EndTag(c.name);
      break;
    case ControllerKind::Attribute:
      if (state_ == WriterState::AttributeOpen)
        output_ << '"';
      else if (state_ == WriterState::NamePending)
        tags_.push_back(tagName_.str());
      if (state_ != WriterState::Idle) {
        output_ << ' ' << c.name << "=\"";
        state_ = WriterState::AttributeOpen;
      }
      break;
    case ControllerKind::CharData:
      CloseTagStart(false);
      state_ = WriterState::Idle;
      break;
  }
  return *this;
}

XmlStream& XmlStream::operator<<(std::string_view text) {
  if (state_ == WriterState::NamePending) tagName_ << text;
  WriteEscaped(text);
  return *this;
}

void XmlStream::CloseTagStart(bool selfClosing) {
  if (state_ == WriterState::NamePending) tags_.push_back(tagName_.str());
  switch (state_) {
    case WriterState::AttributeOpen:
      output_ << '"';
      [[fallthrough]];
    case WriterState::StartTagOpen:
    case WriterState::NamePending:
      if (selfClosing) output_ << '/';
      output_ << '>';
      break;
    case WriterState::Idle:
      break;
  }
}

void XmlStream::EndTag(const std::string& name) {
  while (!tags_.empty()) {
    if (state_ == WriterState::Idle) {
      output_ << "</" << tags_.back() << '>';
    } else {
      CloseTagStart(true);
      state_ = WriterState::Idle;
    }
    const bool last = name.empty() || name == tags_.back();
    tags_.pop_back();
    if (last) break;
  }
}

void XmlStream::WriteEscaped(std::string_view text) {
  const std::size_t end = std::min(text.find('\0'), text.size());  // texts end at their first NUL byte
  std::size_t plain = 0;  // start of the run of bytes written unchanged
  for (std::size_t i = 0; i < end; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* replacement = nullptr;
    switch (c) {
      case '"': replacement = "&quot;"; break;
      case '&': replacement = "&amp;"; break;
      case '\'': replacement = "&apos;"; break;
      case '<': replacement = "&lt;"; break;
      case '>': replacement = "&gt;"; break;
      // A carriage return would be folded into the line end by every XML
      // reader; as a reference it reads back as it was written.
      case '\r': replacement = "&#13;"; break;
      case '\t':
      case '\n': continue;
      default:
        if (c >= 0x20) continue;
        // Other control characters cannot appear in an XML 1.0 document at
        // all: a file holding one could not be read back. They are left out.
        replacement = "";
        break;
    }
    output_.write(text.data() + plain, std::streamsize(i - plain));
    output_ << replacement;
    plain = i + 1;
  }
  output_.write(text.data() + plain, std::streamsize(end - plain));
}

}  // namespace xmlw
