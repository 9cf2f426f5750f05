#pragma once

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QObject>
#include <functional>

namespace quenlark::examples {

// Calls onSelected with the row the user selected. Qt also moves the current row by itself (to
// row 0 when the list takes focus, or after it is rebuilt) without selecting anything; that is
// not a choice and is not reported, and neither is a selection that became empty.
inline void OnRowSelected(QAbstractItemView* view, std::function<void(int)> onSelected) {
  QItemSelectionModel* model = view->selectionModel();
  QObject::connect(model, &QItemSelectionModel::selectionChanged, view,
                   [model, onSelected = std::move(onSelected)](const QItemSelection&, const QItemSelection&) {
                     const QModelIndexList rows = model->selectedIndexes();
                     if (!rows.isEmpty()) onSelected(rows.first().row());
                   });
}

}  // namespace quenlark::examples
