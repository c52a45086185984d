// The unit tests link in Link Scope USER through a segment of their own,
// never the user's: ctest runs test processes side by side.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

struct private_segment {
    std::string name = "/zelt-wump-link-unit-" + std::to_string(getpid());
    private_segment() { setenv("ZW_LINK_SEGMENT", name.c_str(), 1); }
    ~private_segment() {
        shm_unlink(name.c_str());
        // Where the user has a runtime directory, the segment lies there.
        if (const char* run = std::getenv("XDG_RUNTIME_DIR")) unlink((std::string(run) + name).c_str());
    }
} const segment;

}  // namespace
