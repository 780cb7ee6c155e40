#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trelvane {

struct XmlAttribute {
    std::string name;
    std::string value;
};

// One element of an XML tree: tag, attributes in file order, text, tail and children.
// Copying and destroying walk the tree without recursion, so that deeply nested documents
// cannot overflow the stack.
class XmlElement {
  public:
    XmlElement() = default;
    explicit XmlElement(std::string tag_name);
    XmlElement(const XmlElement& other);
    XmlElement(XmlElement&& other) noexcept = default;
    XmlElement& operator=(const XmlElement& other);
    XmlElement& operator=(XmlElement&& other) noexcept;
    ~XmlElement();

    // nullptr when the attribute is absent.
    const std::string* attribute(std::string_view name) const;
    // An existing attribute keeps its place; a new one goes last.
    void set_attribute(std::string_view name, std::string value);
    // Returns the appended child, valid until the children change again.
    XmlElement& append_child(XmlElement child);

    std::string tag;
    std::vector<XmlAttribute> attributes;
    std::optional<std::string> text;
    std::optional<std::string> tail;
    std::vector<XmlElement> children;
};

}  // namespace trelvane
