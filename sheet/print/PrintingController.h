#pragma once

#include <QObject>
#include <QStringList>

class QWidget;

namespace sheet {

// The look of the printing dialogs (page setup, preview, print, designer) and the
// preview window style, plus the process-wide image anti-aliasing switch. Only an
// active controller applies its look.
class PrintingController : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Flat = 0, Standard = 1, UltraFlat = 2, Office11 = 3 };

    static PrintingController &instance();

    bool isActive() const { return m_active; }
    void setActive(bool active) { m_active = active; }
    Kind kind() const { return m_kind; }
    void setKind(Kind kind);
    bool nativeStyle() const { return m_native; }
    void setNativeStyle(bool on);

    // The preview window styles in their order: "Standard" is Qt's preview with
    // all pages at hand; "Single Page" draws one page at a time, whatever the length.
    static QStringList previewStyles();
    QString currentPreviewStyle() const { return m_previewStyle; }
    bool setCurrentPreviewStyle(const QString &name); // false for a name not in the list

    static bool imageAntiAliasing();
    static void setImageAntiAliasing(bool on);

    // The style sheet a dialog gets for the current look (empty for the native style).
    QString styleSheet() const;
    void applyLook(QWidget *dialog) const;

signals:
    void lookChanged();

private:
    PrintingController() = default;

    bool m_active = true;
    Kind m_kind = Kind::UltraFlat;
    bool m_native = true;
    QString m_previewStyle = QStringLiteral("Standard");
};

} // namespace sheet
