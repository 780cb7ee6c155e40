#pragma once

#include <string_view>
#include <vector>

#include "project/lsdx_document.h"
#include "project/xml_element.h"

namespace trelvane {

inline constexpr std::string_view type_registration = "registration";
inline constexpr std::string_view type_cluster = "cluster";
inline constexpr std::string_view type_scan = "scan";

// Queries over descendants of root (never root itself), in document order, without recursion.
std::vector<XmlElement*> find_descendants(XmlElement& root, std::string_view tag);
std::vector<const XmlElement*> find_descendants(const XmlElement& root, std::string_view tag);
// Every "Element" with the given type attribute, at any depth below root.
std::vector<XmlElement*> find_elements_of_type(XmlElement& root, std::string_view type);
std::vector<const XmlElement*> find_elements_of_type(const XmlElement& root, std::string_view type);

// An "Element" start tag with the given type attribute.
bool is_element_of_type(const StartTag& tag, std::string_view type);

// Direct children only; nullptr when there is none.
XmlElement* first_child(XmlElement& parent, std::string_view tag);
const XmlElement* first_child(const XmlElement& parent, std::string_view tag);
std::vector<XmlElement*> child_elements_of_type(XmlElement& elements, std::string_view type);
std::vector<const XmlElement*> child_elements_of_type(const XmlElement& elements,
                                                      std::string_view type);

}  // namespace trelvane
