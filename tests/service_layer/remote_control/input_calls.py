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


def vectors():
    return [
        ('key_a_pressed', key_call(OWN_A, 0x61, True, 0x61, 0x61)),
        ('key_a_released', key_call(OWN_A, 0x61, False, 0x61, 0x61)),
        ('key_backspace_pressed', key_call(OWN_A, 0xFF08, True, 0xE001, 0xFF08)),
        ('key_backspace_released', key_call(OWN_A, 0xFF08, False, 0xE001, 0xFF08)),
        ('key_return_pressed', key_call(OWN_A, 0xFF0D, True, 0xE001, 0xFF0D)),
        ('mouse_x40000', mouse_call(OWN_A, 0x10, 40000, 300, 0)),
        ('mouse_wheel_down', mouse_call(OWN_A, 0, 5, 6, -128)),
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
