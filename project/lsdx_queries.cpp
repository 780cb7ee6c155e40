/*
 * Finds XML elements by tag or by type, either in a loaded tree or on single start tags during a
 * scan. The deep searches share one iterative walk and differ only in the test they hand to it,
 * while the direct-child searches loop over one list. The tree results are plain pointers into the
 * caller's tree, so they own nothing and must not be used after the tree is gone or the elements
 * they point to are moved or removed.
 */
#include "project/lsdx_queries.h"

namespace trelvane {

namespace {

// Pre-order walk below root with an explicit stack; children are pushed in reverse so that
// they come off the stack in document order.
template <typename Element, typename Match>
std::vector<Element*> collect_descendants(Element& root, Match&& match) {
    std::vector<Element*> found;
    std::vector<Element*> pending;
    for (auto child = root.children.rbegin(); child != root.children.rend(); ++child) {
        pending.push_back(&*child);
    }
    // With children a and b below root and c inside a, the stack starts as b, a. Taking a pushes c
    // on top of b, so the visits run a, c, b. The depth of the file costs heap memory here, not
    // call stack.
    while (!pending.empty()) {
        Element* element = pending.back();
        pending.pop_back();
        if (match(*element)) {
            found.push_back(element);
        }
        for (auto child = element->children.rbegin(); child != element->children.rend(); ++child) {
            pending.push_back(&*child);
        }
    }
    return found;
}

bool is_element_of_type(const XmlElement& element, std::string_view type) {
    if (element.tag != "Element") {
        return false;
    }
    // A missing attribute comes back as null and is no match, even when the type asked for is
    // empty.
    const std::string* value = element.attribute("type");
    return value != nullptr && *value == type;
}

// Element is XmlElement or const XmlElement; one body serves both overloads.
template <typename Element>
Element* first_child_of(Element& parent, std::string_view tag) {
    for (Element& child : parent.children) {
        if (child.tag == tag) {
            return &child;
        }
    }
    return nullptr;
}

template <typename Element>
std::vector<Element*> children_of_type(Element& elements, std::string_view type) {
    std::vector<Element*> found;
    for (Element& child : elements.children) {
        if (is_element_of_type(child, type)) {
            found.push_back(&child);
        }
    }
    return found;
}

}  // namespace

bool is_element_of_type(const StartTag& tag, std::string_view type) {
    // The view makes this a comparison of characters; two plain char pointers would be compared by
    // address.
    if (std::string_view(tag.tag) != "Element") {
        return false;
    }
    const char* value = tag.attribute("type");
    // The null test has to come first, since comparing a string_view with a null pointer is
    // undefined.
    return value != nullptr && type == value;
}

std::vector<XmlElement*> find_descendants(XmlElement& root, std::string_view tag) {
    return collect_descendants(root, [tag](const XmlElement& e) { return e.tag == tag; });
}

std::vector<const XmlElement*> find_descendants(const XmlElement& root, std::string_view tag) {
    return collect_descendants(root, [tag](const XmlElement& e) { return e.tag == tag; });
}

std::vector<XmlElement*> find_elements_of_type(XmlElement& root, std::string_view type) {
    return collect_descendants(root,
                               [type](const XmlElement& e) { return is_element_of_type(e, type); });
}

std::vector<const XmlElement*> find_elements_of_type(const XmlElement& root,
                                                     std::string_view type) {
    return collect_descendants(root,
                               [type](const XmlElement& e) { return is_element_of_type(e, type); });
}

XmlElement* first_child(XmlElement& parent, std::string_view tag) {
    return first_child_of(parent, tag);
}

const XmlElement* first_child(const XmlElement& parent, std::string_view tag) {
    return first_child_of(parent, tag);
}

std::vector<XmlElement*> child_elements_of_type(XmlElement& elements, std::string_view type) {
    return children_of_type(elements, type);
}

std::vector<const XmlElement*> child_elements_of_type(const XmlElement& elements,
                                                      std::string_view type) {
    return children_of_type(elements, type);
}

}  // namespace trelvane
