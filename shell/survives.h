#pragma once
#include <QPointer>

// Runs `step`, which may let the window's loop run (the busy overlay shown, a book opened) and so delete `object`
// meanwhile; whether `object` is still there afterwards. A caller that finds it gone returns at once, touching
// none of its members.
template<typename T, typename Step> bool survives(T* object, Step&& step)
{
    const QPointer<T> kept(object);
    step();
    return !kept.isNull();
}
