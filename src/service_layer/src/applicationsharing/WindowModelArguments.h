#pragma once
// The remote-call codings of the window model's value types:
//  - hx::Point: x, then y, each as its low 16 bits little-endian; the
//    reader sign-extends them;
//  - hx::Region: its rectangles (bands top to bottom, left to right, none
//    split) in the 16-bit rectangle-list form; an empty region is 00 00;
//  - hx::RGBQUAD: its 32-bit value little-endian (blue, green, red,
//    reserved);
//  - hx::ColorFilter: its wire form (flag byte, offsets and scales as
//    flagged); the identity filter is the byte 00;
//  - hx::RelativeRectRegion: its two corners in the corner form of
//    EmfTile.h (32 bytes).
// Readers leave the value as it was and mark the packet malformed when the
// bytes end early.

#include <cstdint>

#include "serial/SerialRemoteCall.h"
#include "applicationsharing/EmfTile.h"
#include "graphic/ColorFilter.h"
#include "graphic/RGBQUAD.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "mem/CheckedReader.h"

namespace sl {

template <>
struct SerialArgument<hx::Point> {
    static void Write(SerialScatterGather& packet, const hx::Point& value) {
        const std::int16_t xy[2] = {static_cast<std::int16_t>(value.x), static_cast<std::int16_t>(value.y)};
        SerialArgument<std::int16_t>::Write(packet, xy[0]);
        SerialArgument<std::int16_t>::Write(packet, xy[1]);
    }
    static void Read(SerialScatterGather& packet, hx::Point& value) {
        std::int16_t x = 0;
        std::int16_t y = 0;
        SerialArgument<std::int16_t>::Read(packet, x);
        SerialArgument<std::int16_t>::Read(packet, y);
        if (!packet.Failed()) value = hx::Point(x, y);
    }
};

template <>
struct SerialArgument<hx::Region> {
    static void Write(SerialScatterGather& packet, const hx::Region& value) {
        hx::Rectlist rects;
        value.GetRegionData(rects, true, true, 0);
        rects.Serialize(packet);
    }
    static void Read(SerialScatterGather& packet, hx::Region& value) {
        if (packet.Failed()) return;
        hx::Rectlist rects;
        if (rects.Deserialize(packet) != hx::NoError) {
            packet.mResult = hx::sl_DataContentError;
            return;
        }
        value = hx::Region(rects);
    }
};

template <>
struct SerialArgument<hx::RGBQUAD> {
    static void Write(SerialScatterGather& packet, const hx::RGBQUAD& value) {
        SerialArgument<std::uint32_t>::Write(packet, value.mValue);
    }
    static void Read(SerialScatterGather& packet, hx::RGBQUAD& value) {
        SerialArgument<std::uint32_t>::Read(packet, value.mValue);
    }
};

template <>
struct SerialArgument<hx::ColorFilter> {
    static void Write(SerialScatterGather& packet, const hx::ColorFilter& value) { value.Serialize(packet); }
    static void Read(SerialScatterGather& packet, hx::ColorFilter& value) {
        if (packet.Failed()) return;
        if (value.Deserialize(packet) != hx::NoError) packet.mResult = hx::sl_DataContentError;
    }
};

template <>
struct SerialArgument<hx::RelativeRectRegion> {
    static void Write(SerialScatterGather& packet, const hx::RelativeRectRegion& value) {
        service_layer::WriteRelativeRegion(packet, value);
    }
    static void Read(SerialScatterGather& packet, hx::RelativeRectRegion& value) {
        if (packet.Failed()) return;
        hx::mem::CheckedReader reader(packet);
        if (!service_layer::ReadRelativeRegion(reader, value)) {
            packet.mResult = hx::sl_DataContentError;
            return;
        }
        reader.Commit();
    }
};

}  // namespace sl
