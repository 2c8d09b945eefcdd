// Class ids of the camera source library KestraSource: the camera source
// filter "Tavro", its property page and the shared-memory renderer
// "Tavro Video Renderer". The client creates these classes by id.
#pragma once

#include <windows.h>

// {4D66D159-3F70-4DE1-BCB0-EB7A2C7065A0}
inline constexpr CLSID CLSID_KestraSource = {
    0x4d66d159, 0x3f70, 0x4de1, {0xbc, 0xb0, 0xeb, 0x7a, 0x2c, 0x70, 0x65, 0xa0}};
// {E8D1239D-2F17-45F0-8680-0F4B1E23E16B}
inline constexpr CLSID CLSID_KestraSourceProp = {
    0xe8d1239d, 0x2f17, 0x45f0, {0x86, 0x80, 0x0f, 0x4b, 0x1e, 0x23, 0xe1, 0x6b}};
// {F8A94DC1-B705-4E9F-96E2-A5FB992E41FF}
inline constexpr CLSID CLSID_KestraRenderer = {
    0xf8a94dc1, 0xb705, 0x4e9f, {0x96, 0xe2, 0xa5, 0xfb, 0x99, 0x2e, 0x41, 0xff}};
