#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal/journal_records.h"

namespace trelvane::testing {

// Records as the previous version wrote them, keeping paths (relative to the root where they
// lie under it): such a record must still read when every path lies in the project, and must
// be refused otherwise. Written here, not by the program, so that a decoy path can be planted.
std::string version_1_journal(const std::string& root, const JournalPlan& plan,
                              const std::vector<JournalSource>& sources = {},
                              std::optional<ContentFingerprint> target = std::nullopt);
// A journal or history the program wrote, turned into the previous version's form.
std::string as_version_1(const std::string& text, const std::string& pointcloud_name);

}  // namespace trelvane::testing
