#pragma once

#include <string>

namespace trelvane {

// German text for one of expat's error codes; codes this build does not know get a German
// text with their number, never expat's English one.
std::string german_xml_fault(int expat_error_code);

}  // namespace trelvane
