// velmora-icons: draws the icon of res/velmora.svg with QPainter at every size
// the window, the about box, desktop entries and Windows builds use, and
// writes res/icons/velmora-N.png and res/icons/velmora.ico.
// Usage: velmora-icons OUTPUT_DIR

#include <QBuffer>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <cstdio>

namespace {

// The shapes of res/velmora.svg, in its 32 x 32 units.
void DrawIcon(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  const auto arrow = [&p](const QColor& fill, const QColor& edge, const QPolygonF& shaft, QPointF ball) {
    p.setPen(QPen(edge, 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(fill);
    p.drawPolygon(shaft);
    p.drawEllipse(ball, 4, 4);
  };
  arrow(QColor("#d42020"), QColor("#7a0e0e"),
        QPolygonF({{9, 2}, {15, 10}, {11.5, 10}, {11.5, 22}, {6.5, 22}, {6.5, 10}, {3, 10}}), {9, 26});
  arrow(QColor("#2050d4"), QColor("#0e267a"),
        QPolygonF({{20.5, 10}, {25.5, 10}, {25.5, 22}, {29, 22}, {23, 30}, {17, 22}, {20.5, 22}}), {23, 6});
}

QImage Render(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.scale(size / 32.0, size / 32.0);
  DrawIcon(p);
  return image;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: velmora-icons OUTPUT_DIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    if (!Render(size).save(out.filePath(QString("velmora-%1.png").arg(size)))) return 1;
  }
  // The .ico: an icon directory whose entries are PNG images, which Windows
  // reads from Vista on. Sizes 16 to 256; 256 is written as 0 in the entry.
  QByteArray ico;
  QDataStream stream(&ico, QIODevice::WriteOnly);
  stream.setByteOrder(QDataStream::LittleEndian);
  const QList<int> sizes = {16, 24, 32, 48, 64, 128, 256};
  QList<QByteArray> pngs;
  for (int size : sizes) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    Render(size).save(&buffer, "PNG");
    pngs.append(png);
  }
  stream << quint16(0) << quint16(1) << quint16(sizes.size());
  quint32 offset = 6 + 16 * sizes.size();
  for (int i = 0; i < sizes.size(); ++i) {
    const quint8 side = sizes[i] >= 256 ? 0 : quint8(sizes[i]);
    stream << side << side << quint8(0) << quint8(0) << quint16(1) << quint16(32) << quint32(pngs[i].size())
           << offset;
    offset += pngs[i].size();
  }
  for (const QByteArray& png : pngs) stream.writeRawData(png.constData(), png.size());
  QFile file(out.filePath("velmora.ico"));
  return file.open(QIODevice::WriteOnly) && file.write(ico) == ico.size() ? 0 : 1;
}
