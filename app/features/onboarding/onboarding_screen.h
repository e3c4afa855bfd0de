#pragma once

#include <QColor>
#include <QWidget>

#include <array>
#include <vector>

#include "velmora_app_export.h"

class QVariantAnimation;

namespace velmora {

class CustomButton;
class PageView;
class ProviderList;

// One page of the introduction.
struct _OnboardingPage {
    const char *image;
    const char *title; // two lines, split at the line break
    const char *text;
    const char *button;
};

// The page indicator: one short rounded bar per page; the current page's bar takes the primary
// colour, the others stay faint, and each change of colour is animated.
class VELMORA_APP_EXPORT _ProgressBars : public QWidget {
    Q_OBJECT
public:
    static constexpr int colourChangeMs = 240;

    explicit _ProgressBars(int count, QWidget *parent = nullptr);

    void setCurrent(int index);
    int current() const { return m_current; }
    QColor barColor(int index) const;

    static QColor activeColor();
    static QColor inactiveColor();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    struct Bar {
        QColor color;
        QVariantAnimation *animation;
    };
    std::vector<Bar> m_bars;
    int m_current = 0;
};

// The three-page introduction that follows the permission screen until the monitoring
// information has been confirmed.
class VELMORA_APP_EXPORT OnboardingScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageChangeMs = 280;
    static const std::array<_OnboardingPage, 3> &pages();

    explicit OnboardingScreen(ProviderList &providers, QWidget *parent = nullptr);

    int currentPage() const { return m_currentPage; }

    // The page button: the next page, or the success screen from the last one.
    void _onNext();
    // The last page's button and "Skip intro".
    void _goToSuccess();

private:
    void onPageChanged(int index);

    ProviderList &m_providers;
    int m_currentPage = 0;
    _ProgressBars *m_bars;
    PageView *m_pageView;
    CustomButton *m_button;
};

} // namespace velmora
