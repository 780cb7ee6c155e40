/*
 * Runs the analysis of a project root and then its plan, in this process; a failed first assertion
 * returns before job and log are dereferenced.
 */
#include "tests/support/finished_rename.h"

#include <gtest/gtest.h>

#include <sstream>

#include "rename/single_project.h"

namespace trelvane::testing {

void rename_by_single_run(const std::string& root) {
    std::ostringstream out;
    const SingleProjectAnalysis analysis = analyze_single_project(root, {}, out);
    ASSERT_EQ(analysis.outcome, AnalysisOutcome::planned);
    ASSERT_EQ(execute_single_project_plan(*analysis.job, *analysis.log).end, RunEnd::done);
}

}  // namespace trelvane::testing
