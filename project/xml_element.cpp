#include "project/xml_element.h"

#include <utility>

namespace trelvane {

namespace {

// Frees a subtree level by level: each element is destroyed only after its children were moved
// away, so no destructor ever descends more than one level.
void destroy_iteratively(std::vector<XmlElement>&& top) {
    if (top.empty()) {
        return;
    }
    std::vector<std::vector<XmlElement>> pending;
    pending.push_back(std::move(top));
    while (!pending.empty()) {
        std::vector<XmlElement> level = std::move(pending.back());
        pending.pop_back();
        for (XmlElement& element : level) {
            if (!element.children.empty()) {
                pending.push_back(std::move(element.children));
                element.children.clear();
            }
        }
    }
}

void copy_fields(XmlElement& to, const XmlElement& from) {
    to.tag = from.tag;
    to.attributes = from.attributes;
    to.text = from.text;
    to.tail = from.tail;
}

// Copies the descendants of `from` into the (empty) children of `to`, breadth by breadth with
// an explicit work list instead of recursion.
void copy_children(XmlElement& to, const XmlElement& from) {
    std::vector<std::pair<XmlElement*, const XmlElement*>> work{{&to, &from}};
    while (!work.empty()) {
        auto [target, source] = work.back();
        work.pop_back();
        // Reserved up front, so the pointers kept in the work list stay valid.
        target->children.reserve(source->children.size());
        for (const XmlElement& child : source->children) {
            XmlElement& copy = target->children.emplace_back();
            copy_fields(copy, child);
            if (!child.children.empty()) {
                work.emplace_back(&copy, &child);
            }
        }
    }
}

}  // namespace

XmlElement::XmlElement(std::string tag_name) : tag(std::move(tag_name)) {}

XmlElement::XmlElement(const XmlElement& other)
    : tag(other.tag), attributes(other.attributes), text(other.text), tail(other.tail) {
    try {
        copy_children(*this, other);
    } catch (...) {
        destroy_iteratively(std::move(children));
        throw;
    }
}

XmlElement& XmlElement::operator=(const XmlElement& other) {
    // Copy first: other may be a descendant of this element.
    XmlElement copy(other);
    *this = std::move(copy);
    return *this;
}

XmlElement& XmlElement::operator=(XmlElement&& other) noexcept {
    if (this != &other) {
        std::vector<XmlElement> old_children = std::move(children);
        tag = std::move(other.tag);
        attributes = std::move(other.attributes);
        text = std::move(other.text);
        tail = std::move(other.tail);
        children = std::move(other.children);
        other.children.clear();
        destroy_iteratively(std::move(old_children));
    }
    return *this;
}

XmlElement::~XmlElement() {
    // Most elements are leaves; they need no walk.
    if (!children.empty()) {
        destroy_iteratively(std::move(children));
    }
}

const std::string* XmlElement::attribute(std::string_view name) const {
    for (const XmlAttribute& attribute : attributes) {
        if (attribute.name == name) {
            return &attribute.value;
        }
    }
    return nullptr;
}

void XmlElement::set_attribute(std::string_view name, std::string value) {
    for (XmlAttribute& attribute : attributes) {
        if (attribute.name == name) {
            attribute.value = std::move(value);
            return;
        }
    }
    attributes.push_back({std::string(name), std::move(value)});
}

XmlElement& XmlElement::append_child(XmlElement child) {
    return children.emplace_back(std::move(child));
}

}  // namespace trelvane
