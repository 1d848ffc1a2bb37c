/*
 * Entries become children of an overlay, which lets the mouse through to what lies below and
 * rebuilds all its entries whenever one comes or goes.
 */
#include "overlay.h"

DesignScale OverlayEntry::designScale() const
{
    // An entry not yet inserted has no Overlay as parent and gets the default scale.
    const auto *overlay = qobject_cast<const Overlay *>(parentWidget());
    return overlay ? overlay->designScale() : DesignScale();
}

Overlay::Overlay(const DesignScale &scale, QWidget *parent)
    : QWidget(parent)
    , m_scale(scale)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

Overlay *Overlay::of(QWidget *context)
{
    for (QWidget *ancestor = context; ancestor; ancestor = ancestor->parentWidget()) {
        if (auto *overlay = qobject_cast<Overlay *>(ancestor))
            return overlay;
        // Also finds an overlay lying beside the context under a common ancestor; the nearest
        // level wins.
        if (auto *overlay = ancestor->findChild<Overlay *>(QString(), Qt::FindDirectChildrenOnly))
            return overlay;
    }
    return nullptr;
}

void Overlay::insert(OverlayEntry *entry)
{
    entry->setParent(this);
    entry->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_entries.append(entry);
    // Needs the new parent set above, from which designScale() reads.
    rebuildEntries();
    entry->raise();
    entry->show();
}

void Overlay::remove(OverlayEntry *entry)
{
    // A second removal of the same entry ends here.
    if (!m_entries.removeOne(entry))
        return;
    entry->hide();
    entry->deleteLater();
    rebuildEntries();
}

void Overlay::rebuildEntries()
{
    for (OverlayEntry *entry : std::as_const(m_entries))
        entry->rebuild();
}
