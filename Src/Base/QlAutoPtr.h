// QlAutoPtr: a pointer to an array with an ownership mark.
#pragma once

namespace Qel {

template <class T>
class QlAutoPtr {
public:
    QlAutoPtr() = default;
    QlAutoPtr(const QlAutoPtr&) = delete;  // the owned mark cannot be shared
    QlAutoPtr& operator=(const QlAutoPtr&) = delete;
    ~QlAutoPtr() { Release(); }

    void SetData(const T* p, unsigned char owned)
    {
        if (p != m_data)
            Release();
        m_data = const_cast<T*>(p);
        m_owned = owned;
    }
    const T* GetData() const { return m_data; }
    const T& operator[](int i) const { return m_data[i]; }

    void Release()
    {
        if (m_owned)
            delete[] m_data;
        m_data = nullptr;
        m_owned = 0;
    }

private:
    T* m_data = nullptr;
    unsigned char m_owned = 0;
};

}  // namespace Qel
