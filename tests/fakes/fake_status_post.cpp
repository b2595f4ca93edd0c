// The counting status listener of the native tests (see fake_status_post.h).
#include "tests/fakes/fake_status_post.h"

#include "types/status_notice.h"

std::atomic<int> statusPostCount{0};
std::atomic<void (*)()> statusPostHook{nullptr};

namespace {

void CountStatusPost() {
    statusPostCount.fetch_add(1);
    if (void (*hook)() = statusPostHook.load()) hook();
}

}  // namespace

void ConnectStatusPosts() {
    ConnectStatusListener(&CountStatusPost);
}

void DisconnectStatusPosts() {
    ConnectStatusListener(nullptr);
}
