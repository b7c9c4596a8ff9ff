/*
 * Keeps a container's owned children in one ordered list, and places, paints and hit-tests them.
 * Changing the list or the spacing only asks for a new layout through NeedUpdate; rectangles are
 * handed down later, when SetPos runs from parent to child. SetPos stores the container's own
 * rectangle first, because floating children are placed relative to it at the end. The row and
 * column layouts share one flow routine, while the tab layout gives its non-floating children the
 * same area and lets IsChildShown pick the one to paint and hit.
 */
#include "toolkit/Containers.h"

#include <algorithm>

#include "toolkit/Manager.h"

namespace toolkit {

// Null for an index out of range; SelectItem relies on this when the current index has no page.
Control* Container::GetItemAt(int index) const {
    if (index < 0 || index >= GetCount()) {
        return nullptr;
    }
    return m_items[static_cast<size_t>(index)].get();
}

int Container::GetItemIndex(const Control* control) const {
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i].get() == control) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

Control* Container::Add(std::unique_ptr<Control> control) {
    return AddAt(std::move(control), GetCount());
}

Control* Container::AddAt(std::unique_ptr<Control> control, int index) {
    if (!control) {
        return nullptr;
    }
    // An index out of range is pulled to the nearest end: with 3 children, -1 inserts at 0 and 9
    // appends.
    index = std::clamp(index, 0, GetCount());
    // Taken before the move empties `control`. It stays valid when the list grows, since only the
    // owning pointers move, not the controls.
    Control* raw = control.get();
    m_items.insert(m_items.begin() + index, std::move(control));
    raw->SetManager(m_manager, this);
    NeedUpdate();
    return raw;
}

bool Container::Remove(Control* control) {
    int index = GetItemIndex(control);
    if (index < 0) {
        return false;
    }
    // The child leaves the list before it is destroyed, so nothing its destructor sets off can
    // still find it among the items.
    std::unique_ptr<Control> gone = std::move(m_items[static_cast<size_t>(index)]);
    m_items.erase(m_items.begin() + index);
    gone.reset();
    NeedUpdate();
    return true;
}

void Container::RemoveAll() {
    // Working from the back means no remaining child has to shift. Remove cannot fail here, so the
    // loop ends.
    while (!m_items.empty()) {
        Remove(m_items.back().get());
    }
}

void Container::SetInset(const Rect& inset) {
    m_inset = inset;
    NeedUpdate();
}

void Container::SetChildPadding(int padding) {
    m_childPadding = padding;
    NeedUpdate();
}

bool Container::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"inset") {
        auto r = ParseRect(value);
        if (!r) {
            return false;
        }
        SetInset(*r);
        return true;
    }
    if (name == u"childpadding") {
        auto n = ParseInt(value);
        if (!n) {
            return false;
        }
        SetChildPadding(*n);
        return true;
    }
    return Control::ApplyAttribute(name, value);
}

// Tests itself, then goes depth first in child order, so the first match wins when names repeat.
// Hidden children and unselected tab pages are searched too.
Control* Container::FindControl(std::u16string_view name) {
    if (m_name == name) {
        return this;
    }
    for (auto& item : m_items) {
        if (Control* found = item->FindControl(name)) {
            return found;
        }
    }
    return nullptr;
}

Control* Container::FindControlAt(Point pt) {
    // A hidden or disabled container answers null for its whole subtree.
    if (!m_visible || !m_enabled || !m_rect.Contains(pt)) {
        return nullptr;
    }
    // Later children paint over earlier ones, so they are hit first.
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
        if (!IsChildShown(it->get())) {
            continue;
        }
        // A child that declines the point, for instance because it is disabled, leaves it to the
        // siblings beneath and at last to the container.
        if (Control* found = (*it)->FindControlAt(pt)) {
            return found;
        }
    }
    return this;
}

// Offsets count from the container's outer corner, not from its inset. With the container at left
// 100, top 50, a child at (10, 5) sized 80 by 20 gets {110, 55, 190, 75}.
Rect Container::FloatRect(const Control& child) const {
    Point xy = child.GetFixedXY();
    Size sz = child.EstimateSize({m_rect.Width(), m_rect.Height()});
    int left = m_rect.left + xy.x;
    int top = m_rect.top + xy.y;
    return {left, top, left + sz.cx, top + sz.cy};
}

void Container::PlaceFloats() {
    for (auto& item : m_items) {
        if (item->IsFloat()) {
            item->SetPos(FloatRect(*item));
        }
    }
}

void Container::SetPos(const Rect& rc) {
    Control::SetPos(rc);
    PlaceFloats();
}

void Container::DoPaint(Canvas& cr, const Rect& clip) {
    Rect visible = m_rect.Intersect(clip);
    if (visible.IsEmpty()) {
        return;
    }
    Control::DoPaint(cr, clip);
    // Children are cut to the part of the container being painted, and get that same part as their
    // clip so they can skip themselves when outside it.
    cr.PushClip(visible);
    for (auto& item : m_items) {
        if (IsChildShown(item.get())) {
            item->DoPaint(cr, visible);
        }
    }
    cr.PopClip();
}

// Passes the manager down the whole subtree, so a branch built before it was attached becomes
// fully connected.
void Container::SetManager(Manager* manager, Container* parent) {
    Control::SetManager(manager, parent);
    for (auto& item : m_items) {
        item->SetManager(manager, this);
    }
}

namespace {

// Flows children along one axis. `vertical` picks the axis; the other axis is filled.
void Flow(Container& box, const std::vector<std::unique_ptr<Control>>& items, const Rect& area, int gap,
          bool vertical) {
    struct Slot {
        Control* control;
        Size size;
    };
    std::vector<Slot> flow;
    int fixed = 0;
    int flexible = 0;
    Size available{area.Width(), area.Height()};
    for (auto& item : items) {
        if (item->IsFloat() || !box.IsChildShown(item.get())) {
            continue;
        }
        Size sz = item->EstimateSize(available);
        const Rect& pad = item->GetPadding();
        int along = vertical ? sz.cy : sz.cx;
        // A size of 0 along the axis means flexible: the child gets a share of what is left. Its
        // padding still counts as fixed.
        if (along == 0) {
            ++flexible;
        } else {
            fixed += along;
        }
        fixed += vertical ? pad.top + pad.bottom : pad.left + pad.right;
        flow.push_back({item.get(), sz});
    }
    if (flow.empty()) {
        return;
    }
    fixed += gap * static_cast<int>(flow.size() - 1);
    // When the fixed sizes already overfill the area, flexible children get 0 and the fixed ones
    // run past the end.
    int remain = std::max(0, (vertical ? area.Height() : area.Width()) - fixed);
    int share = flexible > 0 ? remain / flexible : 0;
    // The last flexible child takes the rounding remainder. For height 205, gap 10 and heights 50,
    // 0, 0 without padding, fixed is 70 and 135 remains: the shares are 67 and 68.
    int lastShare = flexible > 0 ? remain - share * (flexible - 1) : 0;
    int seenFlexible = 0;
    int cursor = vertical ? area.top : area.left;
    for (auto& slot : flow) {
        const Rect& pad = slot.control->GetPadding();
        int along = vertical ? slot.size.cy : slot.size.cx;
        if (along == 0) {
            ++seenFlexible;
            along = seenFlexible == flexible ? lastShare : share;
        }
        Rect rc;
        if (vertical) {
            int cx = slot.size.cx != 0 ? slot.size.cx : area.Width() - pad.left - pad.right;
            rc = {area.left + pad.left, cursor + pad.top, area.left + pad.left + cx,
                  cursor + pad.top + along};
            cursor += pad.top + along + pad.bottom + gap;
        } else {
            int cy = slot.size.cy != 0 ? slot.size.cy : area.Height() - pad.top - pad.bottom;
            rc = {cursor + pad.left, area.top + pad.top, cursor + pad.left + along, area.top + pad.top + cy};
            cursor += pad.left + along + pad.right + gap;
        }
        slot.control->SetPos(rc);
    }
}

}  // namespace

void VerticalLayout::SetPos(const Rect& rc) {
    Control::SetPos(rc);
    Flow(*this, m_items, rc.Deflate(m_inset), m_childPadding, true);
    PlaceFloats();
}

void HorizontalLayout::SetPos(const Rect& rc) {
    Control::SetPos(rc);
    Flow(*this, m_items, rc.Deflate(m_inset), m_childPadding, false);
    PlaceFloats();
}

bool TabLayout::SelectItem(int index) {
    if (index < 0 || index >= GetCount()) {
        return false;
    }
    if (index == m_current) {
        return true;
    }
    Control* old = GetItemAt(m_current);
    // Switched before the manager is told, so a non-floating old page already counts as not shown
    // during that call.
    m_current = index;
    if (old != nullptr && m_manager != nullptr) {
        m_manager->ForgetControl(old);
    }
    NeedUpdate();
    return true;
}

bool TabLayout::IsChildShown(const Control* child) const {
    if (!child->IsVisible()) {
        return false;
    }
    // Visible floats show on top of whichever page is selected. They still take up an index, so
    // with a float at 0 the first page is 1.
    return child->IsFloat() || GetItemIndex(child) == m_current;
}

void TabLayout::SetPos(const Rect& rc) {
    Control::SetPos(rc);
    Rect area = rc.Deflate(m_inset);
    // Every page is laid out, so a page's controls have their places before it is shown.
    for (auto& item : m_items) {
        if (!item->IsFloat()) {
            // Pages fill the area less their padding; their fixed width and height are not
            // consulted.
            item->SetPos(area.Deflate(item->GetPadding()));
        }
    }
    PlaceFloats();
}

bool TabLayout::ApplyAttribute(std::u16string_view name, std::u16string_view value) {
    if (name == u"selectedid") {
        auto n = ParseInt(value);
        if (!n || *n < 0) {
            return false;
        }
        // Not checked against the child count, unlike SelectItem. While no child has this index,
        // no page is shown.
        m_current = *n;
        NeedUpdate();
        return true;
    }
    return Container::ApplyAttribute(name, value);
}

}  // namespace toolkit
