// The floor of the start-up benchmark: a bare Qt window of the updater's
// size with one label, and libcurl linked and initialised, as any program of
// this kind pays for them before its own code runs.
//
//   bare_window TEXT
//
// The label shows TEXT in the status label's font size, so that the floor
// also loads the fonts for the updater's first status text.

#include <curl/curl.h>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("bare_window: libcurl cannot be initialised\n", stderr);
    return 1;
  }
  QApplication application(argc, argv);
  QWidget window;
  window.setFixedSize(600, 304);
  QLabel label(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString(), &window);
  label.setGeometry(8, 8, 569, 161);
  QFont font = label.font();
  font.setPixelSize(18);
  label.setFont(font);
  label.setWordWrap(true);
  label.setAlignment(Qt::AlignLeading | Qt::AlignTop);
  window.show();
  const int status = QApplication::exec();
  curl_global_cleanup();
  return status;
}
