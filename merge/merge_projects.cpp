/*
 * Decides which folders may serve as target and sources of a merge and builds a project record for
 * each accepted one. Sources pass through MergeFolders, which compares folder identities, and its
 * verdict becomes a German refusal text through refusal_of. The interactive search and the check
 * of a whole source list share these helpers, so both refuse for the same reasons. The helpers may
 * throw; the public functions that call them catch std::exception and turn it into an outcome or a
 * text.
 */
#include "merge/merge_projects.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "journal/record_entries.h"
#include "merge/merge_texts.h"
#include "project/discovery.h"
#include "project/errors.h"
#include "project/file_stat.h"
#include "project/name_text.h"
#include "project/paths.h"

namespace trelvane {

namespace {

// overlap_of tests the target relations first, in the order same, inside, contains, and
// given_before last. A source that overlaps the target is therefore reported for that, even when
// it was also given before.
enum class Overlap { none, same, inside, contains, given_before };

// Where the source stands to the target and to the sources given before it, by folder identity,
// so that a link, "..", or trailing slashes cannot hide that two paths name one folder.
class MergeFolders {
  public:
    // Keeps the pointer, not a copy: the string must outlive this object. Null means there is no
    // target, and then only repeats among the given sources are found.
    explicit MergeFolders(const std::string* target) : target_(target) {}

    // Keeps the path for the message and only the folder's own identity, not its ancestors. Two
    // sources nested in each other, such as /a and /a/b, therefore do not count as a repeat.
    void add_given(const std::string& path) {
        given_.push_back({path, folder_and_ancestors(path).front()});
    }

    // Fills earlier with the source given before that names the same folder.
    Overlap overlap_of(const std::string& source, std::string& earlier) {
        // The front is the source itself, the rest are its ancestors. With target /p/T, source
        // /p/T/x finds T among its own ancestors and is inside; source /p is found among the
        // ancestors of T and contains it.
        const std::vector<FolderIdentity> chain = folder_and_ancestors(source);
        if (target_ != nullptr) {
            const std::vector<FolderIdentity>& target = target_chain();
            if (chain.front() == target.front()) {
                return Overlap::same;
            }
            if (std::find(chain.begin() + 1, chain.end(), target.front()) != chain.end()) {
                return Overlap::inside;
            }
            if (std::find(target.begin() + 1, target.end(), chain.front()) != target.end()) {
                return Overlap::contains;
            }
        }
        // Reached without a target too. This is the one result that writes earlier, with the path
        // as it was first given.
        for (const GivenFolder& given : given_) {
            if (given.identity == chain.front()) {
                earlier = given.path;
                return Overlap::given_before;
            }
        }
        return Overlap::none;
    }

  private:
    struct GivenFolder {
        std::string path;
        FolderIdentity identity;
    };

    // Taken when the first source needs it.
    const std::vector<FolderIdentity>& target_chain() {
        // An empty vector means not read yet. Afterwards the chain is reused for each further
        // source, so a batch walks up from the target once. Call it only when target_ is not null.
        if (target_identity_.empty()) {
            target_identity_ = folder_and_ancestors(*target_);
        }
        return target_identity_;
    }

    const std::string* target_;
    std::vector<GivenFolder> given_;
    std::vector<FolderIdentity> target_identity_;
};

std::string overlap_text(Overlap overlap, const std::string& source, const std::string& target,
                         const std::string& earlier) {
    const std::string named = "Das Quellprojekt " + display_name(source);
    // Shared ending of the three target messages; it starts with the target's name because each of
    // them stops right after "Stammprojekt".
    const std::string itself =
        display_name(target) + ": ein Projekt kann nicht in sich selbst gemergt werden.";
    switch (overlap) {
        case Overlap::same:
            return named + " ist das Stammprojekt " + itself;
        case Overlap::inside:
            return named + " liegt im Stammprojekt " + itself;
        case Overlap::contains:
            return named + " enthält das Stammprojekt " + itself;
        case Overlap::given_before:
            return named + " wurde bereits als " + display_name(earlier) +
                   " angegeben: dasselbe Projekt würde zweimal gemergt.";
        // With no default label, a compiler that warns about unhandled enumerators can point here
        // when Overlap gains a value.
        case Overlap::none:
            break;
    }
    return {};
}

// The journal and the history keep each copy by its name and refuse a name with a control
// byte: such a copy could be neither recovered after a crash nor undone.
std::optional<std::string> unrecordable_file_refusal(const ProjectRecord& source) {
    // Pointers in the list avoid copying both vectors. The first unusable name ends the check, so
    // the message names one file even if several are affected.
    for (const std::vector<std::string>* files : {&source.lsd_files, &source.png_files}) {
        for (const std::string& file : *files) {
            if (!is_record_name(file)) {
                return display_name(source.path) + ": Der Dateiname " + display_name(file) +
                       " enthält Steuerzeichen; eine Kopie könnte weder wiederhergestellt noch "
                       "rückgängig gemacht werden.";
            }
        }
    }
    return std::nullopt;
}

// Why a folder that stands so to the target and the sources before it may not be a source;
// none when it may. A name the LSDX cannot hold is refused too, and so is a file name the
// run's records cannot hold.
std::optional<std::string> refusal_of(Overlap overlap, const ProjectRecord& source,
                                      const std::string* target, const std::string& earlier) {
    // Overlap goes first, before any complaint about names. The target can be null here only with
    // given_before, whose text does not use it, so the empty string is never shown.
    if (overlap != Overlap::none) {
        return overlap_text(overlap, source.path, target != nullptr ? *target : std::string(),
                            earlier);
    }
    if (const std::string name = base_name(source.path); !lsdx_can_hold_name(name)) {
        return unusable_project_name_message(name);
    }
    return unrecordable_file_refusal(source);
}

// Joins both steps for callers that already hold a record. search_batch calls them separately
// because it needs the overlap before it analyses the folder.
std::optional<std::string> source_refusal(MergeFolders& folders, const ProjectRecord& source,
                                          const std::string* target) {
    std::string earlier;
    const Overlap overlap = folders.overlap_of(source.path, earlier);
    return refusal_of(overlap, source, target, earlier);
}

// Returns how many records went to on_record. For sub-folders B (a project), T (the target) and c
// (no project), B is handed on, T and c pass without a line, and the result is 1.
std::size_t search_batch(const std::string& folder, const std::string* target,
                         MergeFolders& folders, std::vector<std::string>& skipped,
                         const std::function<void(ProjectRecord)>& on_record) {
    std::vector<std::string> names = list_folder(folder);
    // std::string compares as unsigned bytes: upper-case letters before lower-case ones.
    std::sort(names.begin(), names.end());
    std::size_t found = 0;
    for (const std::string& name : names) {
        const std::string path = join_path(folder, name);
        if (!is_folder(path)) {
            continue;
        }
        std::string earlier;
        // Measured before the analysis so that the target is passed over without being read. Other
        // overlaps wait until the folder has proved to be a project; otherwise ordinary folders
        // would add lines to skipped.
        const Overlap overlap = folders.overlap_of(path, earlier);
        // The target itself is passed over without a word, as it always was.
        if (overlap == Overlap::same) {
            continue;
        }
        std::optional<ProjectRecord> record;
        try {
            record = analyze_source_project(path);
        } catch (const LeadsOutOfProjectError& error) {
            // Only this source is unusable: the search goes on with the others.
            skipped.push_back("Übersprungen: " + std::string(error.what()));
            continue;
        }
        // No record means the folder is not a project, which is normal in a batch and leaves no
        // line.
        if (!record) {
            continue;
        }
        if (std::optional<std::string> refusal = refusal_of(overlap, *record, target, earlier)) {
            skipped.push_back("Übersprungen: " + *refusal);
            continue;
        }
        // Must stay after the refusal check, which still reads the record. Counting follows the
        // call, so a record whose callback throws is not counted.
        on_record(std::move(*record));
        ++found;
    }
    return found;
}

}  // namespace

bool names_existing_folder(const std::string& entry) {
    return !entry.empty() && is_folder(entry);
}

// Each check builds on the one before: the LSDX is looked for in the point-cloud folder just
// found, and the link check needs both. analysed is set only once the record exists.
TargetAnalysis analyze_merge_target(const std::string& given_entry) {
    const std::string entry = folder_with_own_name(given_entry);
    TargetAnalysis analysis;
    if (!names_existing_folder(entry)) {
        analysis.outcome = TargetOutcome::invalid_entry;
        return analysis;
    }
    try {
        const std::optional<std::string> pointcloud = find_pointcloud_folder(entry);
        if (!pointcloud) {
            analysis.outcome = TargetOutcome::no_pointcloud;
            return analysis;
        }
        const std::optional<std::string> lsdx = find_lsdx_file(*pointcloud);
        if (!lsdx) {
            analysis.outcome = TargetOutcome::no_lsdx;
            return analysis;
        }
        if (const std::string name = base_name(entry); !lsdx_can_hold_name(name)) {
            analysis.outcome = TargetOutcome::refused;
            analysis.error = unusable_project_name_message(name);
            return analysis;
        }
        // The merge writes its copies and its save there: they must stay inside the target.
        if (const std::optional<std::string> out = find_link_out_of_project(
                entry, *pointcloud, find_preview_folder(*pointcloud), *lsdx)) {
            // Reported as failed, not refused, with the text from the link check as the error.
            analysis = TargetAnalysis{TargetOutcome::failed, std::nullopt, *out};
            return analysis;
        }
        analysis.record = make_merger_record(RecordKind::merge_target, entry, *pointcloud, *lsdx);
        analysis.outcome = TargetOutcome::analysed;
    } catch (const std::exception& error) {
        // Replaces the whole analysis, so nothing filled in before the exception reaches the
        // caller.
        analysis = TargetAnalysis{TargetOutcome::failed, std::nullopt, error.what()};
    }
    return analysis;
}

std::string target_info_text(const ProjectRecord& target) {
    return "✓ " + target.name + " | Scans: " + std::to_string(target.scan_count) +
           " | LSD: " + std::to_string(target.lsd_count) +
           " | PNG: " + std::to_string(target.png_count);
}

std::string_view source_prompt(MergeMode mode) {
    return mode == MergeMode::single ? merge_texts::source_prompt_single
                                     : merge_texts::source_prompt_batch;
}

SourceSearch search_sources(const std::string& entry, MergeMode mode, const ProjectRecord* target,
                            const std::function<void(ProjectRecord)>& on_record,
                            const std::vector<ProjectRecord>& given_before) {
    SourceSearch search;
    if (!names_existing_folder(entry)) {
        search.outcome = SearchOutcome::invalid_entry;
        return search;
    }
    try {
        const std::string* target_path = target != nullptr ? &target->path : nullptr;
        MergeFolders folders(target_path);
        // Registered before any candidate is looked at, since overlap_of sees only what has been
        // added by then. An exception here ends the search as failed.
        for (const ProjectRecord& given : given_before) {
            folders.add_given(given.path);
        }
        if (mode == MergeMode::single) {
            const std::string source = folder_with_own_name(entry);
            // Analysed before the overlap check: a folder inside the target that is no project is
            // reported as not_a_project, not as refused.
            std::optional<ProjectRecord> record = analyze_source_project(source);
            if (!record) {
                search.outcome = SearchOutcome::not_a_project;
                return search;
            }
            if (std::optional<std::string> refusal =
                    source_refusal(folders, *record, target_path)) {
                search.outcome = SearchOutcome::refused;
                search.error = std::move(*refusal);
                return search;
            }
            on_record(std::move(*record));
            search.found = 1;
        } else {
            // skipped is filled in place and survives an exception, while found is assigned only
            // on return. After a failure found is still 0 even if records were handed on, so rely
            // on it only with searched.
            search.found = search_batch(entry, target_path, folders, search.skipped, on_record);
        }
        search.outcome = SearchOutcome::searched;
    } catch (const std::exception& error) {
        search.outcome = SearchOutcome::failed;
        search.error = error.what();
    }
    return search;
}

std::optional<std::string> merge_sources_refusal(const ProjectRecord& target,
                                                 const std::vector<ProjectRecord>& sources) {
    try {
        MergeFolders folders(&target.path);
        for (const ProjectRecord& source : sources) {
            // The source is added only after its own check, or it would match itself. For the list
            // A, B, A the third entry is refused as a repeat of the first.
            if (std::optional<std::string> refusal =
                    source_refusal(folders, source, &target.path)) {
                return refusal;
            }
            folders.add_given(source.path);
        }
    } catch (const std::exception& error) {
        // An exception counts as a refusal too: folders that could not be compared must not let
        // the run start.
        return std::string(error.what());
    }
    return std::nullopt;
}

std::string source_info_text(std::size_t found) {
    return found > 0 ? std::to_string(found) + " Quellprojekt(e) gefunden"
                     : std::string(merge_texts::no_sources_found);
}

}  // namespace trelvane
