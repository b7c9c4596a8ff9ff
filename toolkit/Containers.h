#pragma once
// Containers: a plain one that only places floating children, and the three
// flowing layouts (vertical, horizontal, tab).

#include <memory>
#include <vector>

#include "toolkit/Control.h"

namespace toolkit {

class Container : public Control {
public:
    std::u16string_view GetClass() const override { return u"Container"; }

    int GetCount() const { return static_cast<int>(m_items.size()); }
    Control* GetItemAt(int index) const;
    int GetItemIndex(const Control* control) const;
    // The container takes ownership; returns the control or null for a null argument.
    Control* Add(std::unique_ptr<Control> control);
    Control* AddAt(std::unique_ptr<Control> control, int index);
    // Removes and destroys the child; false when it is not a child.
    bool Remove(Control* control);
    void RemoveAll();

    const Rect& GetInset() const { return m_inset; }
    void SetInset(const Rect& inset);
    int GetChildPadding() const { return m_childPadding; }
    void SetChildPadding(int padding);

    // Whether a child takes part in painting, hit testing and searches.
    virtual bool IsChildShown(const Control* child) const { return child->IsVisible(); }

    Control* FindControl(std::u16string_view name) override;
    Control* FindControlAt(Point pt) override;
    void SetPos(const Rect& rc) override;
    void DoPaint(Canvas& cr, const Rect& clip) override;
    void SetManager(Manager* manager, Container* parent) override;

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;
    // Places the floating children relative to this control.
    void PlaceFloats();
    Rect FloatRect(const Control& child) const;

    std::vector<std::unique_ptr<Control>> m_items;
    Rect m_inset;
    int m_childPadding = 0;
};

// Stacks its flowing children top to bottom: fixed heights first, the rest of
// the height shared among the others.
class VerticalLayout : public Container {
public:
    std::u16string_view GetClass() const override { return u"VerticalLayout"; }
    void SetPos(const Rect& rc) override;
};

// The same across, left to right.
class HorizontalLayout : public Container {
public:
    std::u16string_view GetClass() const override { return u"HorizontalLayout"; }
    void SetPos(const Rect& rc) override;
};

// Shows one child page at a time, each page filling the layout.
class TabLayout : public Container {
public:
    std::u16string_view GetClass() const override { return u"TabLayout"; }
    int GetCurSel() const { return m_current; }
    // False for an index outside the pages.
    bool SelectItem(int index);
    bool IsChildShown(const Control* child) const override;
    void SetPos(const Rect& rc) override;

protected:
    bool ApplyAttribute(std::u16string_view name, std::u16string_view value) override;

private:
    int m_current = 0;
};

}  // namespace toolkit
