"""The calls of the remote-control, shared-pointer and overlay-pointer
channels and the XML string channel, written from their wire tables alone:
the byte oracle of the tests of these channels.

    input_calls.py vectors   'name hex' lines of golden call packets, then
                             'id XXXX text' lines of class ids
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'support'))

from serial_calls import NONE, blob, call, class_id, emit, handle, u8, u16, u32, u64  # noqa: E402

KEY_CALL, MOUSE_CALL = 1, 2
RCP_PRESSED = 0x400000
OWN_A = (0x01000000, 0x00000A01)


def key_call(sender, keyval, pressed, unicode, keysym):
    """Remote control, member 1: handle, key value, pressed byte, unicode, keysym."""
    return call(KEY_CALL, handle(sender), u32(keyval), u8(1 if pressed else 0), u32(unicode), u32(keysym))


def mouse_call(sender, modifiers, x, y, wheel):
    """Remote control, member 2: handle, modifiers, then x, y and wheel as their low 16 bits."""
    return call(MOUSE_CALL, handle(sender), u32(modifiers), u16(x), u16(y), u16(wheel))


POINTER_TIME = 0x1122334455667788
SECOND_UNFLAGGED = (0xFFFFFFFF, 0)


def pointer_call(time, first, second, shape, x, y, modifiers):
    """Shared own pointer, member 1: time stamp, two handles, shape, x, y, modifiers."""
    return call(1, u64(time), handle(first), handle(second), u8(shape), u16(x), u16(y), u32(modifiers))


def overlay_call(sender, modifiers, x, y):
    """Overlay pointer, member 1: handle, modifiers, x, y."""
    return call(1, handle(sender), u32(modifiers), u16(x), u16(y))


def xml_call(sender, text, length=None):
    """XML strings, member 1: sender handle, then the string as a 32-bit length and its bytes."""
    return call(1, handle(sender), blob(text, length))


def vectors():
    return [
        ('key_a_pressed', key_call(OWN_A, 0x61, True, 0x61, 0x61)),
        ('key_a_released', key_call(OWN_A, 0x61, False, 0x61, 0x61)),
        ('key_backspace_pressed', key_call(OWN_A, 0xFF08, True, 0xE001, 0xFF08)),
        ('key_backspace_released', key_call(OWN_A, 0xFF08, False, 0xE001, 0xFF08)),
        ('key_return_pressed', key_call(OWN_A, 0xFF0D, True, 0xE001, 0xFF0D)),
        ('mouse_x40000', mouse_call(OWN_A, 0x10, 40000, 300, 0)),
        ('mouse_wheel_down', mouse_call(OWN_A, 0, 5, 6, -128)),
        ('pointer_moved', pointer_call(POINTER_TIME, NONE, SECOND_UNFLAGGED, 0, 1, 0, 0)),
        ('pointer_flagged', pointer_call(POINTER_TIME, NONE, NONE, 0, 2, 0, 0)),
        ('pointer_hidden', pointer_call(POINTER_TIME, NONE, NONE, 15, 2, 0, 0)),
        ('pointer_equal_handles', pointer_call(POINTER_TIME, (1, 2), (1, 2), 3, 0xFFFF, 5, 0x10)),
        ('pointer_other_handles', pointer_call(POINTER_TIME, (1, 2), (1, 3), 3, 10, 5, 0)),
        ('overlay_event', overlay_call(NONE, 0x10, 300, 400)),
        ('overlay_x8000', overlay_call(OWN_A, 0, 0x8000, 20)),
        ('overlay_10_20', overlay_call(OWN_A, 0x1, 10, 20)),
        ('xml_hello', xml_call(OWN_A, '<a/>')),
        ('xml_empty', xml_call(OWN_A, '')),
    ]


def ids():
    return ['class RemoteControlPeerRMI', 'class ShowOwnMouseRMI', 'class RemoteOverlayPeerRMI',
            'class XmlServiceRMI', 'InputControlRMI']


def main():
    if sys.argv[1:] == ['vectors']:
        emit(vectors())
        for text in ids():
            print('id %04X %s' % (class_id(text), text))
    else:
        sys.exit('usage: input_calls.py vectors')


if __name__ == '__main__':
    main()
