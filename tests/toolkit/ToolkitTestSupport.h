#pragma once
// Shared pieces of the toolkit tests: a window owner that records what the
// toolkit asks of the native side, and the built-in skin archive.

#include <map>
#include <string>
#include <vector>

#include "toolkit/Manager.h"

namespace toolkit_test {

class RecordingOwner : public toolkit::ManagerOwner {
public:
    void OnNotify(toolkit::Notification& n) override {
        notifications.push_back({n.type, n.sender != nullptr ? n.sender->GetName() : u"", n.wParam});
    }
    bool StartTimer(uint32_t id, uint32_t elapseMs) override {
        timers[id] = elapseMs;
        return true;
    }
    void StopTimer(uint32_t id) override { timers.erase(id); }
    void RequestPaint() override { ++paintRequests; }
    void BeginCaptionDrag(toolkit::Point pt) override { drags.push_back(pt); }

    struct Seen {
        std::u16string type;
        std::u16string sender;
        uintptr_t wParam;
        bool operator==(const Seen&) const = default;
    };
    // The notifications of one type, in order.
    std::vector<Seen> Of(std::u16string_view type) const {
        std::vector<Seen> out;
        for (const auto& n : notifications) {
            if (n.type == type) {
                out.push_back(n);
            }
        }
        return out;
    }

    std::vector<Seen> notifications;
    std::map<uint32_t, uint32_t> timers;
    std::vector<toolkit::Point> drags;
    int paintRequests = 0;
};

// Registers the built-in skin and loads it as the resource archive.
bool LoadSkin();
// Builds a layout file of the loaded archive into the manager; fails the test on error.
bool BuildFromSkin(const std::u16string& file, toolkit::Manager& manager);
// A point in the middle of a control.
toolkit::Point Centre(const toolkit::Control& control);

}  // namespace toolkit_test
