#pragma once
#include <QCollator>
#include <QCollatorSortKey>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <utility>
#include <vector>

// The order in which lists of names are shown (the books, the tags of the tag picker, the records a link
// offers): the interface language's collation with case ignored, so that Ё stands with Е and "ёлка" with
// "Ёлка", where a comparison of UTF-16 code units puts Ё before А and ё after я. It orders what is shown only:
// what is stored keeps its order.
namespace NameOrder {

// A collator of the interface language (TextLookup::language: Russian for "ru", English for every other code),
// case ignored. A collator is not to be shared between threads: each caller makes its own.
QCollator collator();

// Sorts the items by the names nameOf gives them. Items whose names the collation holds equal (the same name
// in another case) keep their order. Each name's sort key is made once, so a long list costs one collation
// of each name and comparisons of bytes.
template<typename Item, typename NameOf> void sortBy(QList<Item>& items, NameOf nameOf)
{
    if (items.size() < 2)
        return;
    const QCollator order = collator();
    std::vector<std::pair<QCollatorSortKey, int>> keys;
    keys.reserve(size_t(items.size()));
    for (int i = 0; i < items.size(); ++i)
        keys.emplace_back(order.sortKey(nameOf(items.at(i))), i);
    std::stable_sort(keys.begin(), keys.end(),
        [](const auto& left, const auto& right) { return left.first.compare(right.first) < 0; });
    QList<Item> sorted;
    sorted.reserve(items.size());
    for (const auto& key : keys)
        sorted.append(items.at(key.second));
    items = std::move(sorted);
}

inline void sort(QStringList& names)
{
    sortBy(names, [](const QString& name) -> const QString& { return name; });
}

} // namespace NameOrder
