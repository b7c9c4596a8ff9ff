/*
 * Checks intrusive reference counting: an object starts with no references, each pointer to it
 * adds one, and the release of the last deletes it. One test follows the count on a single thread,
 * the other makes four threads copy and release together. Both read an atomic count of destructor
 * runs, which they reset first.
 */
#include "commonlib/thread/RefPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_destroyed{0};

class Counted : public CRefThreadSafeBase<Counted> {
public:
    virtual ~Counted() { ++g_destroyed; }
};
class Derived : public Counted {};

TEST(RefPtr, CountsReferencesAndDeletesOnTheLastRelease) {
    g_destroyed = 0;
    auto* raw = new Derived;
    EXPECT_EQ(raw->RefCount(), 0);
    {
        CRefPtr<Counted> a(raw);
        EXPECT_EQ(raw->RefCount(), 1);
        CRefPtr<Counted> b = a;
        CRefPtr<Counted> c;
        c = b;
        // One reference each for a, b and c.
        EXPECT_EQ(raw->RefCount(), 3);
        CRefPtr<Counted> moved = std::move(c);
        EXPECT_FALSE(c);
        // The move hands over the reference of c, so the count stays at 3.
        EXPECT_EQ(raw->RefCount(), 3);
        b.reset();
        a = nullptr;
        EXPECT_EQ(raw->RefCount(), 1);
        EXPECT_EQ(g_destroyed, 0);
    }
    EXPECT_EQ(g_destroyed, 1);
}

TEST(RefPtr, ConcurrentCopiesAndReleasesDeleteExactlyOnce) {
    g_destroyed = 0;
    for (int round = 0; round < 50; ++round) {
        CRefPtr<Counted> shared(new Counted);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([copy = shared] {
                for (int i = 0; i < 200; ++i) {
                    CRefPtr<Counted> local = copy;
                    // Building from the raw pointer joins the existing count, because the count
                    // lives in the object.
                    CRefPtr<Counted> other(local.get());
                }
            });
        }
        shared.reset();  // the last release happens on whichever worker ends last
        for (std::thread& t : threads) {
            t.join();
        }
    }
    // One deletion per round; a double delete or a leak would change the total.
    EXPECT_EQ(g_destroyed, 50);
}

}  // namespace
