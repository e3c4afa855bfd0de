#pragma once

#include <QColor>
#include <QWidget>

#include <vector>

#include "velmora_app_export.h"

class QVariantAnimation;

namespace velmora {

class CustomButton;
class PageView;
class ProviderList;

// The page indicator: one short rounded bar per page; the current page's bar takes the primary
// colour, the others stay faint, and each change of colour is animated.
class VELMORA_APP_EXPORT ProgressBars : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBars(int count, QWidget *parent = nullptr);

    void setCurrent(int index);
    QColor barColor(int index) const;

    static QColor activeColor();
    static QColor inactiveColor();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int colourChangeMs = 240;

    struct Bar {
        QColor color;
        QVariantAnimation *animation;
    };
    std::vector<Bar> m_bars;
};

// The three-page introduction that follows the permission screen until the monitoring
// information has been confirmed.
class VELMORA_APP_EXPORT OnboardingScreen : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingScreen(ProviderList &providers, QWidget *parent = nullptr);

    int currentPage() const { return m_currentPage; }

private:
    static constexpr int pageChangeMs = 280;

    // The page button: the next page, or the success screen from the last one.
    void _onNext();
    // The last page's button and "Skip intro".
    void _goToSuccess();
    void onPageChanged(int index);

    ProviderList &m_providers;
    int m_currentPage = 0;
    ProgressBars *m_bars;
    PageView *m_pageView;
    CustomButton *m_button;
};

} // namespace velmora
