"""The conference-command channel, written from its wire tables alone: an
independent codec for the C++ channel's tests, and the codec of the test
session server.

Every value is raw little-endian bytes without tags: u32 values in 4 bytes,
booleans in 1 (any non-zero byte reads true), strings as a u32 length and
the bytes, handles as two u32 words, handle lists as an i16 count and 8
bytes per handle. A call is the member's object id (6 bytes, big-endian,
members numbered 1 to 40 in table order) followed by its arguments.

Records are dicts with the field names of the C++ records; handles are
(first, second) tuples; a memory block is {'data': bytes, 'text': str}.

Command line (for the tests):
  conference_codec.py vectors            'name hex' per sample value and call
  conference_codec.py check name=hex ... 'ok name' or 'bad name: why' per pair,
                                          decoding each hex as the sample's type
                                          and comparing with the sample
  conference_codec.py decode hex         the call as member name and values
  conference_codec.py members            'number name sender' per member
"""

import struct
import sys

import crcmod.predefined

CLASS_NAME = 'class ConferenceCommandRMI'
NONE = (0xFFFFFFFF, 0xFFFFFFFF)
MAX_COUNT = 32767


class Malformed(ValueError):
    """Bytes that no well-formed sender writes."""


def class_id(name=CLASS_NAME):
    return crcmod.predefined.mkCrcFun('crc-16-usb')(name.encode())


def channel_id(name=CLASS_NAME):
    return class_id(name) & 0x3FFF


# ---- primitives ----------------------------------------------------------

class Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise Malformed('cut short at byte %d' % self.pos)
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def left(self):
        return len(self.data) - self.pos


def enc_u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def dec_u32(r):
    return struct.unpack('<I', r.take(4))[0]


def enc_bool(v):
    return b'\x01' if v else b'\x00'


def dec_bool(r):
    return r.take(1) != b'\x00'


def enc_string(v):
    data = v.encode() if isinstance(v, str) else bytes(v)
    return enc_u32(len(data)) + data


def dec_string(r):
    n = dec_u32(r)
    return r.take(n).decode('latin-1')


def enc_handle(h):
    return struct.pack('<II', h[0] & 0xFFFFFFFF, h[1] & 0xFFFFFFFF)


def dec_handle(r):
    return struct.unpack('<II', r.take(8))


def enc_count(n):
    if not 0 <= n <= MAX_COUNT:
        raise ValueError('count %d does not fit the wire' % n)
    return struct.pack('<h', n)


def dec_count(r):
    n = struct.unpack('<h', r.take(2))[0]
    if n < 0:
        raise Malformed('count with the top bit set')
    return n


def enc_handles(hs):
    return b''.join(enc_handle(h) for h in hs)


def dec_handles(r, n):
    if r.left() < 8 * n:
        raise Malformed('%d handles do not follow' % n)
    return [dec_handle(r) for _ in range(n)]


def enc_list(hs):
    return enc_count(len(hs)) + enc_handles(hs)


def dec_list(r):
    return dec_handles(r, dec_count(r))


# ---- records -------------------------------------------------------------

def _fields(layout):
    return [(name, kind) for name, kind in (item.split(':') for item in layout.split())]


SESSION_SETTINGS = _fields(
    'mSessionId:string mReservedText:string mSessionPassword:string mConnectionPassword:string '
    'mEntryValue:u32 mApplicationIdTag:u32 mApplicationId:u32 mReservedValue1:u32 mReservedValue2:u32 '
    'mExtraText1:string mExtraText2:string')
USER_INFORMATION = _fields(
    'mUserHandle:handle mUserName:string mUserExtraText1:string mUserNumber:u32 mUserSessionIndex:u32 '
    'mPrimaryUserColor:u32 mSecondaryUserColor:u32 mUserExtraValue1:u32 mUserExtraValue2:u32 '
    'mCustomXmlData:string mUserExtraHandle:handle mUserExtraText2:string')
SESSION_INFORMATION = _fields(
    'mSessionId:string mRooms:list mSessionHandles2:list mSessionValue:u32 mSessionText:string')
ROOM_INFORMATION = _fields(
    'mServicePoints:list mRoomHandles2:list mElementHandle:handle mRoomName:string mRoomFlag:bool '
    'mRoomText:string')
BLOCK_INFORMATION = _fields(
    'mSize:u32 mProgress:u32 mName:string mFirstHandle:handle mOwnerHandle:handle mBlockHandle:handle '
    'mRelatedHandle:handle mBlockValue2:u32 mBlockText:string')
SERVICE_POINT_TAIL = _fields(
    'mValue1:u32 mValue2:u32 mServiceType:u32 mFlag1:bool mFlag2:bool mServicePointName:string '
    'mServicePointText:string')

_ENC = {'u32': enc_u32, 'bool': enc_bool, 'string': enc_string, 'handle': enc_handle, 'list': enc_list}
_DEC = {'u32': dec_u32, 'bool': dec_bool, 'string': dec_string, 'handle': dec_handle, 'list': dec_list}
_DEFAULT = {'u32': 0, 'bool': False, 'string': '', 'handle': NONE, 'list': []}


def _enc_record(fields, value):
    return b''.join(_ENC[kind](value.get(name, _DEFAULT[kind])) for name, kind in fields)


def _dec_record(fields, r):
    return {name: _DEC[kind](r) for name, kind in fields}


def enc_session_settings(v):
    # The connection password never travels: an empty string stands in its place.
    return _enc_record(SESSION_SETTINGS, dict(v, mConnectionPassword=''))


def dec_session_settings(r):
    return _dec_record(SESSION_SETTINGS, r)


def enc_user(v):
    return _enc_record(USER_INFORMATION, v)


def dec_user(r):
    return _dec_record(USER_INFORMATION, r)


def enc_session_information(v):
    return _enc_record(SESSION_INFORMATION, v)


def dec_session_information(r):
    return _dec_record(SESSION_INFORMATION, r)


def enc_room_information(v):
    return _enc_record(ROOM_INFORMATION, v)


def dec_room_information(r):
    return _dec_record(ROOM_INFORMATION, r)


def enc_block_information(v):
    return _enc_record(BLOCK_INFORMATION, v)


def dec_block_information(r):
    return _dec_record(BLOCK_INFORMATION, r)


def _enc_pair(a, b):
    if len(a) != len(b):
        raise ValueError('the lists of a pair differ in length')
    return enc_count(len(a)) + enc_handles(a) + enc_handles(b)


def _dec_pair(r):
    n = dec_count(r)
    if r.left() < 16 * n:
        raise Malformed('a pair of %d handles does not follow' % n)
    return dec_handles(r, n), dec_handles(r, n)


def enc_service_point_information(v):
    return (_enc_pair(v.get('mHandleListA', []), v.get('mHandleListB', []))
            + enc_handle(v.get('mHandle1', NONE)) + enc_handle(v.get('mElementHandle', NONE))
            + _enc_pair(v.get('mHandleListC', []), v.get('mHandleListD', []))
            + _enc_record(SERVICE_POINT_TAIL, v))


def dec_service_point_information(r):
    out = {}
    out['mHandleListA'], out['mHandleListB'] = _dec_pair(r)
    out['mHandle1'] = dec_handle(r)
    out['mElementHandle'] = dec_handle(r)
    out['mHandleListC'], out['mHandleListD'] = _dec_pair(r)
    out.update(_dec_record(SERVICE_POINT_TAIL, r))
    return out


def enc_memory_block(v):
    data = bytes(v.get('data', b''))
    return enc_count(len(data)) + data + enc_string(v.get('text', ''))


def dec_memory_block(r):
    n = dec_count(r)
    return {'data': r.take(n), 'text': dec_string(r)}


def enc_wrapper(hs):
    return enc_list(hs)


def dec_wrapper(r):
    return dec_list(r)


CODECS = {
    'u32': (enc_u32, dec_u32),
    'bool': (enc_bool, dec_bool),
    'string': (enc_string, dec_string),
    'handle': (enc_handle, dec_handle),
    'list': (enc_list, dec_list),
    'SessionSettings': (enc_session_settings, dec_session_settings),
    'UserInformation': (enc_user, dec_user),
    'SessionInformation': (enc_session_information, dec_session_information),
    'RoomInformation': (enc_room_information, dec_room_information),
    'ServicePointInformation': (enc_service_point_information, dec_service_point_information),
    'BlockInformation': (enc_block_information, dec_block_information),
    'MemoryBlock': (enc_memory_block, dec_memory_block),
    'HandleListWrapper': (enc_wrapper, dec_wrapper),
}


def encode(kind, value):
    return CODECS[kind][0](value)


def decode(kind, data):
    """Decodes one value that fills data exactly."""
    r = Reader(data)
    value = CODECS[kind][1](r)
    if r.left():
        raise Malformed('%d bytes left over' % r.left())
    return value


# ---- the channel ---------------------------------------------------------

_TABLE = """
EnterSessionRequest SessionSettings,UserInformation client
EnterSessionAnswer handle,u32 server
RegisterEventHandler u32,bool client
SendSingleHandleEvent handle,u32,u32 server
SendDoubleHandleEvent handle,handle,handle,u32,u32 server
QuerySessionInformation - client
SendSessionInformation SessionInformation,u32,u32 server
CloseSession - client
CreateRoom string,handle,bool client
CloseRoom handle client
QueryRoomInformation handle client
SendRoomInformation handle,RoomInformation,u32,u32 server
RegisterRoomEventHandler handle,u32 client
CreateServicePoint handle,string,u32,handle client
SendServicePointType handle,u32,u32,u32 server
CloseServicePoint handle client
QueryServicePointInformation handle client
SendServicePointInformation handle,ServicePointInformation,u32,u32 server
RegisterServicePointEventHandler handle,u32 client
RequestTransferToServicePoint handle,handle,handle client
RequestTransferFromServicePoint handle,handle,handle client
StartTransferConnection handle,handle,bool client
NotStartTransfer handle client
RequestCancelTransfer handle,handle client
CancelTransferConnection handle client
NotCancelTransfer handle client
DownloadBlock handle client
RemoveBlock handle client
QueryBlockInfo handle client
SendBlockInfo handle,BlockInformation,u32,u32 server
QueryAvailableBlocks handle client
SendAvailableBlocks handle,HandleListWrapper,u32,u32 server
QueryAllUsers - client
SendAllUsers HandleListWrapper,u32,u32 server
QueryUserInformation handle client
SendUserInformation handle,UserInformation,u32,u32 server
SendCustomMessage handle,MemoryBlock client
SendMemoryBlock handle,MemoryBlock,u32,u32 server
DisconnectUser handle client
DoDisconnect bool server
"""

# (name, argument kinds, sender) in member order; member k is MEMBERS[k - 1].
MEMBERS = [(name, [] if args == '-' else args.split(','), sender)
           for name, args, sender in (line.split() for line in _TABLE.strip().splitlines())]
NUMBER = {name: k + 1 for k, (name, _, _) in enumerate(MEMBERS)}


def encode_call(member, *values):
    number = NUMBER[member]
    kinds = MEMBERS[number - 1][1]
    if len(values) != len(kinds):
        raise ValueError('%s takes %d arguments' % (member, len(kinds)))
    return number.to_bytes(6, 'big') + b''.join(encode(k, v) for k, v in zip(kinds, values))


def decode_call(data):
    """(member name, [values]) of one call packet's data part."""
    r = Reader(data)
    number = int.from_bytes(r.take(6), 'big')
    if not 1 <= number <= len(MEMBERS):
        raise Malformed('no member has object id %d' % number)
    name, kinds, _ = MEMBERS[number - 1]
    values = [CODECS[k][1](r) for k in kinds]
    if r.left():
        raise Malformed('%d bytes left over' % r.left())
    return name, values


# ---- samples shared with the C++ tests ----------------------------------

USER = {
    'mUserHandle': (0x01000002, 0x00000007), 'mUserName': 'Anna', 'mUserExtraText1': 'x1',
    'mUserNumber': 3, 'mUserSessionIndex': 4, 'mPrimaryUserColor': 0xFF0000, 'mSecondaryUserColor': 0x00FF00,
    'mUserExtraValue1': 11, 'mUserExtraValue2': 12, 'mCustomXmlData': '<u/>',
    'mUserExtraHandle': (5, 6), 'mUserExtraText2': 'x2',
}

SAMPLES = {
    'list_empty': ('list', []),
    'string_empty': ('string', ''),
    'handle_none': ('handle', NONE),
    'service_point_three_pairs': ('ServicePointInformation', {
        'mHandleListA': [(1, 1), (1, 2), (1, 3)], 'mHandleListB': [(2, 1), (2, 2), (2, 3)],
        'mHandleListC': [], 'mHandleListD': [], 'mValue1': 0, 'mValue2': 0,
        'mHandle1': NONE, 'mElementHandle': NONE, 'mServiceType': 0, 'mFlag1': False, 'mFlag2': False,
        'mServicePointName': '', 'mServicePointText': ''}),
    'service_point_full': ('ServicePointInformation', {
        'mHandleListA': [(0x03000001, 9)], 'mHandleListB': [(0x05000001, 10)],
        'mHandleListC': [(7, 8), (9, 10)], 'mHandleListD': [(11, 12), (13, 14)],
        'mValue1': 21, 'mValue2': 22, 'mHandle1': (23, 24), 'mElementHandle': (0x04000001, 0x01000002),
        'mServiceType': 1, 'mFlag1': True, 'mFlag2': False,
        'mServicePointName': 'Desktop', 'mServicePointText': 'sp'}),
    'session_settings_password': ('SessionSettings', {
        'mSessionId': '12345678', 'mReservedText': '', 'mSessionPassword': 'pw', 'mConnectionPassword': '',
        'mEntryValue': 0, 'mApplicationIdTag': 0x082416F3, 'mApplicationId': 17, 'mReservedValue1': 0,
        'mReservedValue2': 0, 'mExtraText1': 'e1', 'mExtraText2': 'e2'}),
    'user': ('UserInformation', USER),
    'session_information': ('SessionInformation', {
        'mSessionId': 's1', 'mRooms': [(0x03000001, 1)], 'mSessionHandles2': [(1, 2), (3, 4)],
        'mSessionValue': 5, 'mSessionText': 't'}),
    'room_information': ('RoomInformation', {
        'mServicePoints': [(0x04000001, 0x01000001)], 'mRoomHandles2': [], 'mElementHandle': (6, 7),
        'mRoomName': 'Main', 'mRoomFlag': True, 'mRoomText': 'r'}),
    'block_information': ('BlockInformation', {
        'mSize': 1000, 'mProgress': 10, 'mName': 'a.txt', 'mFirstHandle': NONE, 'mOwnerHandle': (1, 2),
        'mBlockHandle': (0x07000001, 3), 'mRelatedHandle': (4, 5), 'mBlockValue2': 0, 'mBlockText': 'b'}),
    'memory_block_empty': ('MemoryBlock', {'data': b'', 'text': 'hello'}),
    'memory_block_five': ('MemoryBlock', {'data': b'\x01\x02\x03\x04\x05', 'text': 'hi'}),
    'wrapper_two': ('HandleListWrapper', [(1, 2), (3, 4)]),
}

CALLS = {
    'QueryAllUsers': ('QueryAllUsers',),
    'DownloadBlock': ('DownloadBlock', (1, 2)),
    'SendCustomMessage_empty': ('SendCustomMessage', (0x01000002, 7), {'data': b'', 'text': 'note'}),
    'SendSingleHandleEvent': ('SendSingleHandleEvent', (0x04000001, 0x01000002), 19, 0),
    'SendMemoryBlock': ('SendMemoryBlock', (1, 2), {'data': b'abcde', 'text': 'payload'}, 87, 50),
    'SendAllUsers_empty': ('SendAllUsers', [], 33, 0),
    'SendUserInformation': ('SendUserInformation', (1, 2), USER, 35, 0),
}


def vectors():
    lines = []
    for name, (kind, value) in SAMPLES.items():
        lines.append((name, encode(kind, value)))
    for name, (member, *values) in CALLS.items():
        lines.append(('call ' + name, encode_call(member, *values)))
    return lines


def check(name, data):
    kind, expected = SAMPLES[name]
    try:
        got = decode(kind, data)
    except Malformed as e:
        return 'bad %s: %s' % (name, e)
    if kind in ('list', 'HandleListWrapper'):
        got = [tuple(h) for h in got]
    if got != expected:
        return 'bad %s: decoded %r' % (name, got)
    return 'ok ' + name


def main(argv):
    if argv[:1] == ['vectors']:
        for name, data in vectors():
            print(name, data.hex())
        print('classid %04x %s' % (class_id(), CLASS_NAME))
        print('classid %04x 123456789' % crcmod.predefined.mkCrcFun('crc-16-usb')(b'123456789'))
        return 0
    if argv[:1] == ['check']:
        for pair in argv[1:]:
            name, _, hexdata = pair.partition('=')
            print(check(name, bytes.fromhex(hexdata)))
        return 0
    if argv[:1] == ['members']:
        for k, (name, _, sender) in enumerate(MEMBERS, 1):
            print(k, name, sender)
        return 0
    if argv[:1] == ['decode'] and len(argv) == 2:
        try:
            name, values = decode_call(bytes.fromhex(argv[1]))
        except Malformed as e:
            print('malformed', e)
            return 0
        print(name, repr(values))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
