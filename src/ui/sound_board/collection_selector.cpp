/*
 * Shows collections by name in a drop-down and reports the ID of the chosen one. The shown name is
 * the state everything else derives from: IDs are looked up from it in the options, and refilling
 * the entries restores it. A user's choice and a selection made by code both pass through
 * showName, which updates the view, and then onSelectChanged, which finds the ID and calls back.
 * Until the initialized flag is set, selections are shown but not reported, so the factory
 * function can preselect a collection silently.
 */
#include "ui/sound_board/collection_selector.h"

#include <QComboBox>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QVBoxLayout>

#include "logger/logger.h"

namespace quenlark::ui::sound_board {

namespace {
const QString kPlaceholder = QStringLiteral("(Select one)");

// A drop-down as wide as its place: a long name is elided in it rather than widening the
// window. QComboBox's own painting, with the shown text elided.
class ElidingComboBox final : public QComboBox {
 public:
  explicit ElidingComboBox(QWidget* parent) : QComboBox(parent) {
    // Takes the size hint from the minimum length of 8 characters instead of the longest entry, so
    // a long name does not affect the layout.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // With no current entry the option carries no text to draw, so the placeholder is put in, in
    // its own colour. This has to precede the eliding below, as the placeholder can be a long
    // collection name too.
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
      opt.palette.setBrush(QPalette::ButtonText, opt.palette.placeholderText());
      opt.currentText = placeholderText();
    }
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    // The edit field is the part without the arrow, so the text is cut before it reaches the
    // arrow.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    // Only the copy in the style option is shortened; the entries keep their full names, which the
    // lookups by name depend on.
    opt.currentText = fontMetrics().elidedText(opt.currentText, Qt::ElideRight, field.width() - 2);
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
  }
};
}  // namespace

// The new selector shows the placeholder and is not yet initialized, so it reports nothing until
// newCollectionSelector has finished with it.
collectionSelector::collectionSelector(std::vector<collectionSelectorOption> opts,
                                       std::function<void(const std::string&)> changed)
    : options(std::move(opts)), onChanged(std::move(changed)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  selectBox = new ElidingComboBox(this);
  selectBox->setPlaceholderText(kPlaceholder);
  layout->addWidget(selectBox);
  fillEntries();
  // activated is the user's choice, also of the entry already shown; programmatic index
  // changes do not report.
  QObject::connect(selectBox, &QComboBox::activated, this, [this](int index) {
    const std::string name = selectBox->itemText(index).toStdString();
    showName(name);
    onSelectChanged(name);
  });
}

// Rebuilds the entries from options. Clearing and adding can move the current index, so the shown
// name is put back last. Nothing is reported, since only activated is connected.
void collectionSelector::fillEntries() {
  selectBox->clear();
  for (const auto& o : options) selectBox->addItem(QString::fromStdString(o.displayName));
  showName(shown);
}

void collectionSelector::showName(const std::string& name) {
  // fillEntries passes shown itself as name; that self-assignment leaves the string as it is.
  shown = name;
  const int index = name.empty() ? -1 : selectBox->findText(QString::fromStdString(name), Qt::MatchExactly);
  // A name no longer among the entries stays in view through the placeholder.
  selectBox->setPlaceholderText(index < 0 && !name.empty() ? QString::fromStdString(name) : kPlaceholder);
  // An index of -1 selects no entry, which brings up the placeholder text set just before.
  selectBox->setCurrentIndex(index);
}

std::vector<std::string> collectionSelector::Entries() const {
  std::vector<std::string> out;
  for (int i = 0; i < selectBox->count(); ++i) out.push_back(selectBox->itemText(i).toStdString());
  return out;
}

void collectionSelector::onSelectChanged(const std::string& collectionName) {
  // The preselection made by newCollectionSelector ends here.
  if (!initialized) {
    logger::Debug("Collection selector not initialized, ignoring selection change", "collectionName", collectionName);
    return;
  }
  // Stays empty when no option has the name, and the callback then receives an empty ID.
  std::string id;
  for (const auto& o : options) {
    if (o.displayName == collectionName) {
      id = o.id;
      break;
    }
  }
  logger::Debug("Collection selection changed", "collectionName", collectionName, "collectionID", id);
  if (onChanged) {
    logger::Debug("Invoking selection change callback", "collectionID", id);
    onChanged(id);
  }
}

// Looks the ID up afresh on each call, so after UpdateOptions it follows the new options: a name
// that is still shown but no longer offered gives an empty ID.
std::string collectionSelector::selected() const {
  if (shown.empty()) return {};
  for (const auto& o : options) {
    if (o.displayName == shown) {
      logger::Debug("Current selected collection", "collectionID", o.id, "displayName", o.displayName);
      return o.id;
    }
  }
  return {};
}

void collectionSelector::setSelected(const std::string& id) {
  logger::Debug("Setting selected collection", "collectionID", id);
  std::string name;
  for (const auto& o : options) {
    if (o.id == id) {
      name = o.displayName;
      break;
    }
  }
  logger::Debug("Selected collection display name resolved", "collectionID", id, "displayName", name);
  // An unknown ID leaves name empty. Unless an entry has an empty name, nothing matches, and the
  // selection stays as it was without a report.
  if (selectBox->findText(QString::fromStdString(name), Qt::MatchExactly) < 0) return;
  showName(name);
  onSelectChanged(name);
}

// Does not call onChanged, even if the shown name now belongs to another ID or to none; a caller
// that needs the ID asks selected() afterwards.
void collectionSelector::UpdateOptions(std::vector<collectionSelectorOption> newOptions) {
  logger::Debug("Updating collection selector options", "oldOptionsCount", options.size(), "newOptionsCount",
                newOptions.size());
  options = std::move(newOptions);
  fillEntries();
  update();
  logger::Debug("Collection selector options updated", "optionsCount", options.size());
}

// Returns a widget without a parent, which the caller has to own or place under one.
collectionSelector* newCollectionSelector(std::vector<collectionSelectorOption> options,
                                          std::function<void(const std::string&)> onChanged,
                                          const std::string& selectedValue) {
  logger::Debug("Creating collection selector", "optionsCount", options.size(), "selectedValue", selectedValue);
  auto* s = new collectionSelector(std::move(options), std::move(onChanged));
  if (!s->initialized) s->setSelected(selectedValue);
  // Set only after the preselection, so that selectedValue is shown without calling onChanged.
  s->initialized = true;
  // The options parameter has been moved from by now, so the count comes from the selector's own
  // member.
  logger::Debug("Collection selector created and initialized", "optionsCount", s->options.size());
  return s;
}

}  // namespace quenlark::ui::sound_board
