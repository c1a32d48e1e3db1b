#include "ui/application_icon.h"

#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QList>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <array>

namespace updater {
namespace {

struct IconFile {
  int side;
  const char* path;
};

// Smallest first.
constexpr std::array<IconFile, 2> kIconFiles{{
    {32, ":/brindlow_update/brindlow_update_32.png"},
    {256, ":/brindlow_update/brindlow_update_256.png"},
}};

// The smallest picture that covers `size`, else the largest.
const IconFile& file_for(const QSize& size) {
  for (const IconFile& file : kIconFiles) {
    if (file.side >= size.width() && file.side >= size.height()) return file;
  }
  return kIconFiles.back();
}

// Reads the picture with the PNG reader that Qt carries itself: a reader left
// to find the format on its own first loads every image format plugin to ask
// each of them.
QImage decode(const IconFile& file) {
  QImageReader reader(QString::fromLatin1(file.path), "png");
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

class EmbeddedIconEngine : public QIconEngine {
 public:
  QPixmap pixmap(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    const IconFile& file = file_for(size);
    QImage image = decode(file);
    if (image.width() > size.width() || image.height() > size.height()) {
      image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return QPixmap::fromImage(std::move(image));
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
  }

  QSize actualSize(const QSize& size, QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    const int side = file_for(size).side;
    return QSize(side, side).scaled(size.boundedTo(QSize(side, side)), Qt::KeepAspectRatio);
  }

  QList<QSize> availableSizes(QIcon::Mode /*mode*/, QIcon::State /*state*/) override {
    QList<QSize> sizes;
    for (const IconFile& file : kIconFiles) sizes.append(QSize(file.side, file.side));
    return sizes;
  }

  QIconEngine* clone() const override { return new EmbeddedIconEngine; }
};

}  // namespace

QIcon application_icon() { return QIcon(new EmbeddedIconEngine); }

}  // namespace updater
