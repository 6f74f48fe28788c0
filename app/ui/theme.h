#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

class QApplication;

// Every colour, corner radius and type size of the application. Screens take them from here.
namespace Theme {

inline const QColor brand{0xFF, 0x79, 0x00};           // #FF7900 primary, selection, progress
inline const QColor brandTint{0xFF, 0xF3, 0xE6};       // #FFF3E6 light tint
inline const QColor brandDark{0xE5, 0x6E, 0x00};       // #E56E00 text on the tint
inline const QColor brandLight{0xFF, 0x94, 0x33};      // #FF9433 end of the button gradient
inline const QColor secondary{0x17, 0x5C, 0xD3};       // #175CD3
inline const QColor error{0xF0, 0x44, 0x38};           // #F04438
inline const QColor text{0x1A, 0x23, 0x32};            // #1A2332 main text, notices
inline const QColor muted{0x8A, 0x94, 0xA6};           // #8A94A6 hints, idle navigation
inline const QColor secondaryText{0x4B, 0x55, 0x68};   // #4B5568 labels, outlined buttons
inline const QColor border{0xE6, 0xEA, 0xF0};          // #E6EAF0 borders, dividers
inline const QColor pageBackground{0xF4, 0xF6, 0xFA};  // #F4F6FA
inline const QColor inputFill{0xFB, 0xFC, 0xFE};       // #FBFCFE
inline const QColor splashBox{0x14, 0x1C, 0x2B};       // #141C2B behind the logo
inline const QColor success{0x43, 0xA0, 0x47};         // #43A047 delivered, approved
inline const QColor failure{0xE5, 0x39, 0x35};         // #E53935 failed, rejected
inline const QColor white{0xFF, 0xFF, 0xFF};
inline const QColor errorContainer{0xFE, 0xE4, 0xE2};    // #FEE4E2 behind an error box
inline const QColor onErrorContainer{0xB4, 0x23, 0x18};  // #B42318 its text
inline const QColor loginGradientEnd{0xE9, 0xF0,
                                     0xFD};  // #E9F0FD bottom left of the sign-in background
inline const QColor welcomeNotice{0x1F, 0x29, 0x37};  // #1F2937 the welcome notice
inline const QColor sidebarIdle{0xAE, 0xB8, 0xC9};    // #AEB8C9 idle side-bar entries

inline const QColor statusPending{0x60, 0x7D, 0x8B};       // #607D8B blue-grey: waiting
inline const QColor statusOther{0x9E, 0x9E, 0x9E};         // #9E9E9E grey: any other status
inline const QColor expired{0xB3, 0x26, 0x1E};             // #B3261E the expired-credits chip
inline const QColor balanceGradientEnd{0xFF, 0x9A, 0x3D};  // #FF9A3D end of the balance card
inline const QColor successContainer{0xE8, 0xF5, 0xE9};    // #E8F5E9 behind a success box
inline const QColor onSuccessContainer{0x2E, 0x7D, 0x32};  // #2E7D32 its text
inline const QColor primaryContainer{0xFF, 0xDC, 0xC2};    // #FFDCC2 the brand's container tint
inline const QColor defaultSenderCard{0xF1, 0xF8, 0xF1};   // #F1F8F1 very light green
inline const QColor onPrimaryContainer{0x8A, 0x3D, 0x00};  // #8A3D00 text on that tint
inline const QColor strongestSurface{0xE8, 0xEC, 0xF2};    // #E8ECF2 information cards
inline const QColor lightMuted{0xC3, 0xCA, 0xD6};          // #C3CAD6 large empty-state icons
inline const QColor& blueGrey = statusPending;             // secondary icon actions
inline const QColor creditGain{0x38, 0x8E, 0x3C};          // #388E3C credits added
inline const QColor infoPill{0xE3, 0xF2, 0xFD};            // #E3F2FD light blue behind a pill

inline constexpr int cardRadius = 14;
inline constexpr int headerHeight = 64;
inline constexpr int pagePadding = 24;
inline constexpr int contentMaxWidth = 920;
inline constexpr int buttonRadius = 12;
inline constexpr int dialogRadius = 16;
inline constexpr int noticeRadius = 12;
inline constexpr int splashBoxRadius = 18;

inline constexpr double noticePointSize = 13.5;
inline constexpr double topBarTitlePointSize = 18;
inline constexpr double smallHeadlinePointSize = 24;
inline constexpr double bodyPointSize = 10.5;

// "#RRGGBB" for style sheets.
inline QString css(const QColor& colour) {
    return colour.name(QColor::HexRgb);
}

// The style sheet of a choice chip (filters, contacts): outlined, tinted once checked.
QString chipStyleSheet();
// The style sheets of the boxes (QLabel) that tell an action's failure and its success.
QString errorBoxStyleSheet();
QString successBoxStyleSheet();

}  // namespace Theme

// The light theme: a palette and the application's style sheet.
struct AppTheme {
    QPalette palette;
    QString styleSheet;
    QFont font;
};

AppTheme buildTheme();
void applyTheme(QApplication& app, const AppTheme& theme);
