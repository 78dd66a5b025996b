#pragma once
// Process-wide singleton slot: one instance pointer and one reference count
// per type. The owning code sets m_pInstance; readers test it for null.
#include <atomic>
#include <cstdint>

template <typename T>
class CSingleton {
public:
    virtual ~CSingleton() = default;
    static T* GetInstance() { return m_pInstance; }

    static T* m_pInstance;
    static int32_t m_nRef;
};

template <typename T> T* CSingleton<T>::m_pInstance = nullptr;
template <typename T> int32_t CSingleton<T>::m_nRef = 0;
