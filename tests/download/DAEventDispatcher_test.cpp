/*
 * Checks who hears an event fired on the dispatcher, using listeners that note each event type
 * they receive. The cases cover double registration, removal of an absent listener, firing with no
 * listeners, and a listener that removes itself during delivery.
 */
#include "commonlib/download/DAEventDispatcher.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Recorder : DAEventListener {
    std::vector<int32_t> types;
    // When set, the listener leaves this dispatcher from inside its first event; null keeps it
    // registered.
    DAEventDispatcher* unregisterFrom = nullptr;
    void OnEvent(int32_t type, int32_t, int32_t, const ProtoValue&) override {
        types.push_back(type);
        if (unregisterFrom != nullptr) {
            unregisterFrom->RemoveListener(this);
        }
    }
};

TEST(DAEventDispatcher, AListenerRegisteredTwiceHearsEachEventOnce) {
    DAEventDispatcher bus;
    Recorder a;
    bus.AddListener(&a);
    bus.AddListener(&a);
    bus.Fire(5, 0, 0, ProtoValue());
    EXPECT_EQ(a.types, (std::vector<int32_t>{5}));
    // One removal must be enough even after two AddListener calls, which event 6 confirms by not
    // arriving.
    bus.RemoveListener(&a);
    bus.RemoveListener(&a);  // not there: nothing happens
    bus.Fire(6, 0, 0, ProtoValue());
    EXPECT_EQ(a.types.size(), 1u);
}

TEST(DAEventDispatcher, ASelfRemovingListenerDoesNotDisturbTheOthers) {
    DAEventDispatcher bus;
    bus.Fire(5, 0, 0, ProtoValue());  // nobody listens: nothing happens
    Recorder first, second, third;
    first.unregisterFrom = &bus;
    bus.AddListener(&first);
    bus.AddListener(&second);
    bus.AddListener(&third);
    // The first listener drops out while event 9 is being delivered; the second and third must
    // still get 9, and 5 then reaches just those two.
    bus.Fire(9, 0, 0, ProtoValue());
    bus.Fire(5, 0, 0, ProtoValue());
    EXPECT_EQ(first.types, (std::vector<int32_t>{9}));
    EXPECT_EQ(second.types, (std::vector<int32_t>{9, 5}));
    EXPECT_EQ(third.types, (std::vector<int32_t>{9, 5}));
}

}  // namespace
