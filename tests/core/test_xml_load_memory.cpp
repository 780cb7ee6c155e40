#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "project/errors.h"
#include "project/lsdx_document.h"
#include "tests/support/project_tree.h"
#include "tests/support/temp_dir.h"

// This test program's allocations fail from a size on, once armed: a load that runs out of
// memory must end in the loader's own error, never in std::bad_alloc.
namespace {
std::size_t failing_size = 0;
}

// The replaced operators pair malloc with free themselves; g++ cannot tell and warns at -O1.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (failing_size != 0 && size >= failing_size) {
        throw std::bad_alloc();
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
#pragma GCC diagnostic pop

namespace trelvane {
namespace {

struct FailingAllocations {
    explicit FailingAllocations(std::size_t from) { failing_size = from; }
    ~FailingAllocations() { failing_size = 0; }
};

TEST(XmlLoadMemory, RunningOutOfMemoryGivesTheLoadersError) {
    testing::TempDir dir;
    const std::string path = dir / "p.lsdx";
    testing::write_file(path, "<LSDX>" + std::string(std::size_t{4} << 20, 'x') + "</LSDX>");
    {
        const FailingAllocations failing(std::size_t{1} << 20);
        try {
            load_lsdx_file(path);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "LSDX-Datei ist zu groß für den verfügbaren Hauptspeicher: " + path);
        }
    }
    EXPECT_EQ(load_lsdx_file(path).root.text->size(), std::size_t{4} << 20);
}

}  // namespace
}  // namespace trelvane
