#pragma once

#include "designscale.h"

#include <QList>
#include <QWidget>

// A floating entry of the overlay: rebuilt when the overlay's entries change or on its own.
class OverlayEntry : public QWidget
{
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void rebuild() = 0;

protected:
    // The scale of the overlay holding this entry (an empty one before it is inserted).
    DesignScale designScale() const;
};

// The layer above the page: never takes pointer input and never changes the page's layout.
// Its entries convert their lengths with the scale of the root that owns it.
class Overlay : public QWidget
{
    Q_OBJECT
public:
    Overlay(const DesignScale &scale, QWidget *parent = nullptr);

    const DesignScale &designScale() const { return m_scale; }

    // The nearest overlay above `context`: a direct child of one of its ancestors.
    static Overlay *of(QWidget *context);

    // Inserts on top of every present entry; every entry is rebuilt.
    void insert(OverlayEntry *entry);
    // Removes and deletes the entry; the remaining entries are rebuilt.
    void remove(OverlayEntry *entry);
    void rebuildEntries();

    qsizetype entryCount() const { return m_entries.size(); }
    const QList<OverlayEntry *> &entries() const { return m_entries; }

private:
    const DesignScale &m_scale;
    QList<OverlayEntry *> m_entries;
};
