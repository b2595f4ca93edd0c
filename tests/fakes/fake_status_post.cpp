// Fake PostStatusChanged for native tests, which have no windows: a post is counted, and handed to
// a hook that tests may set.
#include "tests/fakes/fake_status_post.h"

#include "app/status.h"

std::atomic<int> statusPostCount{0};
std::atomic<void (*)()> statusPostHook{nullptr};

void PostStatusChanged() {
    if (statusWindow.load() == nullptr) return;
    statusPostCount.fetch_add(1);
    if (void (*hook)() = statusPostHook.load()) hook();
}
