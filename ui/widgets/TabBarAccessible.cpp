#include "ui/widgets/TabBarAccessible.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>
#include <QTabBar>

namespace {

// One tab, by its index in the bar (the index counts hidden tabs too).
class TabAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    TabAccessible(QTabBar* bar, int index) : m_bar(bar), m_index(index) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QObject* object() const override { return nullptr; }
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_bar.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override {}

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        switch (t) {
        case QAccessible::Name: {
            QString name = m_bar->accessibleTabName(m_index);
            if (name.isEmpty())
                name = m_bar->tabText(m_index);
            // "&File" is read "File".
            return name.remove(QRegularExpression(QStringLiteral("&(?!&)")));
        }
        case QAccessible::Description: return m_bar->tabToolTip(m_index);
        default: return {};
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State s;
        if (!isValid()) {
            s.invisible = true;
            return s;
        }
        s.selectable = true;
        s.selected = m_bar->currentIndex() == m_index;
        s.disabled = !m_bar->isTabEnabled(m_index);
        s.invisible = !m_bar->isTabVisible(m_index) || !m_bar->isVisible();
        return s;
    }

    QRect rect() const override
    {
        if (!isValid() || !m_bar->isTabVisible(m_index))
            return {};
        const QRect r = m_bar->tabRect(m_index);
        return QRect(m_bar->mapToGlobal(r.topLeft()), r.size());
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override
    {
        if (isValid() && name == pressAction() && m_bar->isTabEnabled(m_index))
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

class TabBarInterface : public QAccessibleWidget
{
public:
    explicit TabBarInterface(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}
    ~TabBarInterface() override
    {
        for (QAccessible::Id id : std::as_const(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return int(shownTabs().size()); }

    QAccessibleInterface* child(int at) const override
    {
        const QList<int> shown = shownTabs();
        if (at < 0 || at >= shown.size())
            return nullptr;
        const int index = shown[at];
        if (QAccessible::Id id = m_tabs.value(index))
            return QAccessible::accessibleInterface(id);
        auto* tab = new TabAccessible(bar(), index);
        m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
        return tab;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return int(shownTabs().indexOf(it.key()));
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        const QPoint p = bar()->mapFromGlobal(QPoint(x, y));
        const int index = bar()->tabAt(p);
        const int at = int(shownTabs().indexOf(index));
        return at < 0 ? nullptr : child(at);
    }

    QAccessibleInterface* focusChild() const override
    {
        const int at = int(shownTabs().indexOf(bar()->currentIndex()));
        return at < 0 ? nullptr : child(at);
    }

private:
    QTabBar* bar() const { return static_cast<QTabBar*>(object()); }

    QList<int> shownTabs() const
    {
        QList<int> shown;
        for (int i = 0; i < bar()->count(); ++i)
            if (bar()->isTabVisible(i))
                shown << i;
        return shown;
    }

    mutable QHash<int, QAccessible::Id> m_tabs; // by the tab's index in the bar
};

QAccessibleInterface* tabBarFactory(const QString&, QObject* object)
{
    if (auto* bar = qobject_cast<QTabBar*>(object))
        return new TabBarInterface(bar);
    return nullptr;
}

} // namespace

void TabBarAccessible::Install()
{
    static const bool installed = [] {
        QAccessible::installFactory(tabBarFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
