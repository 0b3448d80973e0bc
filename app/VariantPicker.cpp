#include "app/VariantPicker.h"

#include <QDialogButtonBox>
#include <QEventLoop>
#include <QLabel>
#include <QListWidget>
#include <QProgressDialog>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>
#include <utility>

#include "save/MediaSaver.h"
#include "ui/DialogSupport.h"

namespace clipwarden::app {
namespace {

// How long the reading of a stream's variants goes on before a box says so.
constexpr int kWaitBoxAfterMs = 4000;

// The variants best first: by picture size, then by bit rate.
std::vector<save::Variant> BestFirst(std::vector<save::Variant> variants) {
  std::stable_sort(variants.begin(), variants.end(),
                   [](const save::Variant& a, const save::Variant& b) {
                     return std::tuple(std::int64_t{a.width} * a.height, a.bit_rate) >
                            std::tuple(std::int64_t{b.width} * b.height, b.bit_rate);
                   });
  return variants;
}

// Lists the variants on a thread of its own while the GUI thread's events
// go on; nothing when the user cancelled.
std::optional<save::VariantListing> ListInBackground(
    QWidget& window, const std::string& url, const save::SaveRoute& route,
    std::shared_ptr<const base::RequestHeaders> request) {
  std::atomic<bool> cancel = false;
  save::VariantListing listing;
  QEventLoop loop;
  std::thread reader([&, request] {
    listing = save::MediaSaver(route).ListVariants(url, cancel, request.get());
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  QProgressDialog waiting(QStringLiteral("Reading which qualities this stream offers..."),
                          QStringLiteral("Cancel"), 0, 0, &window);
  waiting.setObjectName(QStringLiteral("VariantWaitDialog"));
  waiting.setWindowTitle(QString::fromLatin1(ui::kAppTitle));
  waiting.setWindowModality(Qt::WindowModal);
  waiting.setMinimumDuration(kWaitBoxAfterMs);
  QObject::connect(&waiting, &QProgressDialog::canceled, [&cancel] { cancel = true; });
  loop.exec();
  reader.join();
  if (cancel) return std::nullopt;
  return listing;
}

}  // namespace

VariantDialog::VariantDialog(QWidget* parent, std::vector<save::Variant> variants)
    : QDialog(parent), variants_(BestFirst(std::move(variants))), list_(new QListWidget(this)) {
  setObjectName(QStringLiteral("VariantDialog"));
  setWindowTitle(QStringLiteral("Choose a quality"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("This stream comes in several qualities. "
                                              "Which one do you want to save?"),
                               this));
  list_->setObjectName(QStringLiteral("VariantList"));
  for (const save::Variant& variant : variants_) {
    list_->addItem(QString::fromStdString(save::Describe(variant)));
  }
  list_->setCurrentRow(0);
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
  layout->addWidget(buttons);
}

const save::Variant& VariantDialog::Chosen() const {
  const int row = list_->currentRow();
  return variants_[row >= 0 && static_cast<std::size_t>(row) < variants_.size()
                       ? static_cast<std::size_t>(row)
                       : 0];
}

std::optional<save::Quality> AskQuality(QWidget& window, const std::string& url,
                                        const save::SaveRoute& route,
                                        std::shared_ptr<const base::RequestHeaders> request) {
  const std::optional<save::VariantListing> listing =
      ListInBackground(window, url, route, std::move(request));
  if (!listing) return std::nullopt;
  if (listing->failure || listing->list.variants.size() < 2) return save::Quality::Best();
  VariantDialog dialog(&window, listing->list.variants);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return save::Quality::Picked(dialog.Chosen());
}

}  // namespace clipwarden::app
