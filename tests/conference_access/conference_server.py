"""The session-server stand-in of the conference tests, started through
session_server.py --conference --server-id N (a test fixture, not a part
of the client).

It listens on 127.0.0.1 (the port is the first line of standard output)
and terminates every connection itself, as a session server does:

  "DETECT RELAY "  the route probe: answered "OK\\r\\n\\r\\n", then closed.
  advisor_hello    the creator's login (session_server.Link): a fresh
                   8-digit session id from which route detection derives N
                   (or the predefined id of the login when it is free and
                   so derived); the creator's password key and salt are
                   kept for the session's clients.
  client_hello_    a participant's login: the id must name a live session
                   (else "failed" with code 00007); with a session password
                   the client is asked for it ("pwdreq") and a wrong answer
                   gets "failed".

Then the encrypted records carry the client's stack: the negotiation (the
lists the client sent are sent back), QoS packages (qos_peer; speed reports
echo what arrived, a keep-alive opens a measuring window every second), the
multiplexer's frames and, on channel 0x2077, the conference channel
(conference_codec): the stand-in's snapshot first, then the calls.

Answers: EnterSessionRequest -> EnterSessionAnswer((0x01000000, n), 0), n
the participant's number from 1, the others get event 32 for it;
QueryAllUsers -> SendAllUsers (join order, 30); QueryUserInformation(h) ->
SendUserInformation (31; an unknown h error 1); QuerySessionInformation ->
SendSessionInformation (8); CreateRoom -> event 9 for the room to everyone,
CloseRoom -> 10, QueryRoomInformation -> SendRoomInformation (11: name,
flag and the service points made in the room);
CreateServicePoint -> event 14 for the point to its creator,
CloseServicePoint -> 15 to everyone, QueryServicePointInformation ->
SendServicePointInformation (16: name, type, element handle, receivers
with their transfers in lists A/B, senders in C/D; an unknown point error
1); StartTransferConnection(sp, t, sending) -> 24 (t, 0) to the starter
and 26 (a sender) or 27 (a receiver) as (sp, t, user) to everyone;
CancelTransferConnection(t) -> 28 or 29 likewise;
RequestTransferToServicePoint(sp, h, t), asking participant h to send t
to sp -> 19 (requester, sp, t) to h, RequestTransferFromServicePoint(sp,
h, t), asking h to receive t from sp -> 20 likewise (to every other
participant when h names none of them); starting a transfer asked for ->
22 (t) to the requester, NotStartTransfer(t) -> 23 to the requester; RequestCancelTransfer(t, h)
-> 21 (t) to h;
CloseSession -> DoDisconnect(false) to everyone; DisconnectUser(h) ->
DoDisconnect(true) to h and event 33 to the others; a connection that ends
-> 33 to the others. Other requests are reported as "unmodelled" and not
answered.

Service channels: a message of a point's channel (type 1: 0x0395 and
0x3ED4; 3: 0x0FEA; 4: 0x3AD3; 5: 0x214A; 7: 0x17CD; 9 and 10: 0x32D2)
goes from each of the point's senders to each of its receivers,
unchanged and at the QoS level it came on; on the block types (5, 7) every
transfer of the point both sends and receives. Per sender and channel the
last snapshot and what followed it are kept (at most 64 MiB, beyond which
"overflow <c> <channel>" is reported and the cache dropped) and given to a
receiver that starts later, before anything else of that channel.

Standard output, one line each, flushed: "login <role> <field>=<value> ...",
"session <id>", "request <c> <member> <values>" for every decoded call
(a password that is set shows as ***),
"unmodelled <c> <member>", "malformed <c> <why>", "entered <c> <n>",
"closed <c> <n>", "detect", "relay <from c> <to c> <channel> <bytes>"
for every relayed message, "snapshot <c> <channel> <bytes>" for every
snapshot of a service channel, where c names the connection ("c1", "c2" ...
in the order they came) and n is its participant number. Standard input takes the scripted faults, one per
line, participants named by session id and number: "refuse <code>" (the
next enter is answered with code), "drop <id> <n>" (the participant's
connection is cut), "unasked <id> <n>" (an enter answer nobody asked
for), "flood <id> <n> <count>" (count rounds of events 19, 20 and 24 to the
participant), "ignore <member>" / "heed <member>" (the service-point and
transfer requests of that member, such as RequestCancelTransfer, are
dropped with "ignored <c> <member>" / acted on again), "quit". The standalone stand-in reads them
from the FIFO "faults" in its folder.
"""

import os
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', 'serialization', 'layers'))
sys.path.insert(0, HERE)

import conference_codec as cc  # noqa: E402
import qos_peer  # noqa: E402
import session_server as ss  # noqa: E402

CHANNEL = cc.channel_id()
NONE = cc.NONE
PARTICIPANT_KIND = 0x01000000
# The QoS level the stand-in's frames travel on.
LEVEL = 2
KEEP_ALIVE_S = 1.0
SERVICE_POINT_KIND = 0x04000000
# The channels of each service type (class ids of the services' domains,
# low 14 bits).
SERVICE_CHANNELS = {
    1: (cc.channel_id('class WindowManagerRMI'), cc.channel_id('class ShowOwnMouseRMI')),
    3: (cc.channel_id('class RemoteControlPeerRMI'),),
    4: (cc.channel_id('class RemoteOverlayPeerRMI'),),
    5: (cc.channel_id('class ClipboardRMI'),),
    7: (cc.channel_id('class FileTransferRMI'),),
    9: (cc.channel_id('class XmlServiceRMI'),),
    10: (cc.channel_id('class XmlServiceRMI'),),
}
BLOCK_TYPES = (5, 7)
SNAPSHOT_CACHE_BYTES = 64 << 20
# A package carries at most this much of a relayed message.
RELAY_CHUNK = 0xFFFF

OUT_LOCK = threading.Lock()


def say(*words):
    with OUT_LOCK:
        try:
            print(*words, flush=True)
        except BrokenPipeError:
            pass


def session_id_for(server_id):
    """Eight random digits whose pairs differ by the digits of server_id."""
    digits = '%04d' % server_id
    out = ''
    for d in digits:
        a = os.urandom(1)[0] % 10
        out += str(a) + str((a + int(d)) % 10)
    return out


def server_id_of(session_id):
    n = 0
    for i in range(0, 8, 2):
        n = n * 10 + (int(session_id[i + 1]) - int(session_id[i])) % 10
    return n


def is_secret(name):
    """Record fields that hold a secret (the session and connection passwords)."""
    return 'password' in name.lower()


def text(value):
    """A call value as one report word: records as name=value lists, a
    secret that is set as *** (the report is read by people and tests)."""
    if isinstance(value, dict):
        if 'data' in value:
            return 'block(%s %s)' % (value['data'].hex(), value['text'])
        return '{' + ' '.join('%s=%s' % (k, '***' if is_secret(k) and v else text(v))
                              for k, v in value.items()) + '}'
    if isinstance(value, tuple):
        return '%x,%x' % value
    if isinstance(value, list):
        return '[' + ' '.join(text(v) for v in value) + ']'
    if isinstance(value, str):
        return "'" + value + "'"
    return str(value)


class Participant:
    """One connection after its login: the stack above the records."""

    def __init__(self, server, link, session, label):
        self.server = server
        self.link = link
        self.session = session
        self.label = label
        self.number = 0
        self.handle = NONE
        self.user = None
        self.send_lock = threading.Lock()
        self.buffer = b''
        self.partial = {}
        self.received = 0
        self.closed = False
        # Per channel: [bytes, [(level, message), ...]] from the last
        # snapshot on, or None after an overflow (server lock).
        self.cache = {}

    # -- the byte stream inside the records --

    def take(self, n):
        while len(self.buffer) < n:
            _, body = self.link.read_message(self.link.data_dec)
            self.buffer += body
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def write(self, data):
        with self.send_lock:
            if self.closed:
                return
            try:
                self.link.conn.sendall(ss.seal(self.link.data_enc, data, False))
            except OSError:
                self.closed = True

    # -- QoS --

    def package(self, messages=(), window=False, echo=None, level=LEVEL):
        entries, payload = [], b''
        for m in messages:
            chunks = [m[i:i + 0xFFFF] for i in range(0, len(m), 0xFFFF)] or [b'']
            for k, c in enumerate(chunks):
                entries.append([level << 2 | (1 if k == len(chunks) - 1 else 0), len(c)])
                payload += c
        item = {'entries': entries, 'payload': payload.hex(), 'window': window}
        if echo is not None:
            item['report'] = [echo, (1000 << 5) | 10]
        return bytes.fromhex(qos_peer.build([item])[0])

    def send_frame(self, data, snapshot=False):
        word = CHANNEL | (0x8000 if snapshot else 0)
        self.write(self.package([struct.pack('<H', word) + data]))

    def call(self, member, *values):
        self.send_frame(cc.encode_call(member, *values))

    def send_relayed(self, level, message):
        """A relayed message at its level, one package per chunk, written
        whole so that no other message of the level comes between."""
        chunks = [message[i:i + RELAY_CHUNK] for i in range(0, len(message), RELAY_CHUNK)] or [b'']
        records = []
        for k, c in enumerate(chunks):
            last = 1 if k == len(chunks) - 1 else 0
            item = {'entries': [[level << 2 | last, len(c)]], 'payload': c.hex(), 'window': False}
            records.append(bytes.fromhex(qos_peer.build([item])[0]))
        with self.send_lock:
            if self.closed:
                return
            try:
                for r in records:
                    self.link.conn.sendall(ss.seal(self.link.data_enc, r, False))
            except OSError:
                self.closed = True

    def keep_alive(self):
        while not self.closed:
            time.sleep(KEEP_ALIVE_S)
            self.write(self.package(window=True))

    # -- the connection's life --

    def run(self):
        # The negotiation: the three lists come back as they were sent.
        lists = b''
        for _ in range(3):
            count = self.take(1)
            lists += count + self.take(18 * count[0])
        self.write(lists)
        self.send_frame(b'', snapshot=True)
        threading.Thread(target=self.keep_alive, daemon=True).start()
        while True:
            head = self.take(11)
            length = (int.from_bytes(head[6:8], 'little') | ((head[8] & 0x3F) << 16)) + \
                int.from_bytes(head[4:6], 'little') + (6 if head[8] & 0x80 else 0)
            data = head + self.take(length)
            self.received += len(data)
            package, messages = qos_peer.take_apart(data, self.partial)
            if package['window']:
                self.write(self.package(echo=self.received))
            for level, message in messages:
                self.frame(message, level)

    def frame(self, message, level=LEVEL):
        if len(message) < 2:
            return
        word = struct.unpack('<H', message[:2])[0]
        if word & 0x3FFF != CHANNEL:
            self.server.relay(self, level, message)
            return
        if word & 0x8000:
            return  # the client's snapshot of the conference channel
        try:
            name, values = cc.decode_call(message[2:])
        except cc.Malformed as e:
            say('malformed', self.label, e)
            return
        say('request', self.label, name, *[text(v) for v in values])
        self.server.answer(self, name, values)

    def cut(self):
        with self.send_lock:
            self.closed = True
        try:
            self.link.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Session:
    def __init__(self, session_id, flag, d, salt):
        self.id = session_id
        self.flag, self.d, self.salt = flag, d, salt
        self.participants = []  # in join order, entered ones only
        self.next_number = 1
        self.rooms = {}
        self.points = {}     # service point -> Point
        self.transfers = {}  # (participant, transfer) -> point handle
        self.requests = {}   # transfer -> the participant who asked for it


class Point:
    def __init__(self, handle, creator, name, kind, room=None):
        self.handle = handle
        self.creator = creator
        self.room = room
        self.name = name
        self.type = kind
        self.transfers = {}  # (participant, transfer) -> sending

    def channels(self):
        return SERVICE_CHANNELS.get(self.type, ())

    def sends(self, p):
        return any(q is p and (sending or self.type in BLOCK_TYPES)
                   for (q, _), sending in self.transfers.items())

    def receivers(self):
        return [q for (q, _), sending in self.transfers.items() if not sending or self.type in BLOCK_TYPES]


class Server:
    def __init__(self, cert, private_key, server_id):
        self.cert = cert
        self.private_key = private_key
        self.server_id = server_id
        self.lock = threading.RLock()
        self.sessions = {}
        self.refuse_code = None
        self.ignored = set()  # request members the fault input drops
        self.report = []

    # -- logins --

    def certif(self, link):
        link.conn.sendall(b'certif' + ss.u16(len(self.cert)) + self.cert)

    def advisor(self, link):
        self.certif(link)
        link.role_key(self.private_key)
        link.send_message(b'accept' + ss.u16(10) + b'conference')
        login = link.recv_message()
        predefined = ss.pair_decode(login[15:23].decode('latin-1')) if login[15:23].isdigit() else ''
        info_length = struct.unpack('<H', login[33:35])[0]
        say('login', 'advisor', 'id_type=%d' % login[14], 'predefined=' + predefined,
            'role_flag=%d' % login[23], 'system_info=' + login[35:35 + info_length].decode('latin-1'),
            'local_version=' + login[35 + info_length:45 + info_length].decode('latin-1'),
            'application_id=%d' % login[45 + info_length])
        with self.lock:
            if len(predefined) == 8 and predefined not in self.sessions and \
                    server_id_of(predefined) == self.server_id:
                session_id = predefined
            else:
                while True:
                    session_id = session_id_for(self.server_id)
                    if session_id not in self.sessions:
                        break
            self.sessions[session_id] = None  # taken while the login ends
        iv = os.urandom(8)
        link.send_message(b'authok' + ss.pair_encode(session_id).encode() + ss.u16(0) + ss.u16(8) + iv)
        link.rekey(link.key, iv)
        key_message = link.recv_message()
        if len(key_message) != 29:
            raise ValueError('bad session key message')
        flag, d, salt = key_message[0], key_message[3:19], key_message[21:29]
        link.data_chains(ss.xor(link.key, d) if flag else link.key, salt)
        session = Session(session_id, flag, d, salt)
        with self.lock:
            self.sessions[session_id] = session
        say('session', session_id)
        return session

    def client(self, link):
        self.certif(link)
        session_id = link.client_key(self.private_key)
        with self.lock:
            session = self.sessions.get(session_id)
        say('login', 'client', 'session=' + session_id, 'known=%d' % (session is not None))
        if session is None:
            link.send_message(b'failed' + b'\0\0' + b'00007')
            raise EOFError
        link.send_message(b'accept' + ss.u16(10) + b'conference')
        if link.recv_message():
            raise ValueError("the client's empty message is not empty")
        iv = os.urandom(8)
        link.send_message(b'authok' + ss.u16(8) + iv + ss.u16(0))
        link.rekey(link.key, iv)
        relay = ss.Relay(self.cert, self.private_key, 0, '')
        try:
            key = relay.check_client(link, session.flag, session.d, session.salt)
        finally:
            for name, value in link.report:
                say(name, value)
        link.send_message(b'authgo' + ss.u16(8) + session.salt)
        link.data_chains(key, session.salt)
        return session

    def serve(self, conn, label):
        link = ss.Link(conn, [], 'link')
        participant = None
        try:
            conn.settimeout(ss.TIMEOUT)
            hello = link.recv_exact(13)
            if hello == b'DETECT RELAY ':
                # The probe's "\r\n\r\n" is read first: closing with bytes
                # unread would reset the connection before the answer.
                conn.settimeout(2.0)
                try:
                    link.recv_exact(4)
                except (EOFError, OSError):
                    pass
                say('detect')
                conn.sendall(b'OK\r\n\r\n')
                return
            if hello == b'advisor_hello':
                link.recv_exact(6)
                session = self.advisor(link)
            elif hello == b'client_hello_':
                link.recv_exact(5)
                session = self.client(link)
            else:
                raise ValueError('unknown hello')
            conn.settimeout(None)
            participant = Participant(self, link, session, label)
            participant.run()
        except (EOFError, OSError):
            pass
        except Exception as e:  # reported, so that the test shows it
            say('error', repr(e).replace('\n', ' '))
        finally:
            if participant is not None:
                self.left(participant)
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    # -- the conference --

    def answer(self, p, name, values):
        with self.lock:
            s = p.session
            if name == 'EnterSessionRequest':
                if self.refuse_code is not None:
                    code, self.refuse_code = self.refuse_code, None
                    p.call('EnterSessionAnswer', NONE, code)
                    return
                if p.user is None:
                    p.number = s.next_number
                    s.next_number += 1
                    p.handle = (PARTICIPANT_KIND, p.number)
                    s.participants.append(p)
                p.user = dict(values[1], mUserHandle=p.handle)
                say('entered', p.label, p.number)
                p.call('EnterSessionAnswer', p.handle, 0)
                for other in s.participants:
                    if other is not p:
                        other.call('SendSingleHandleEvent', p.handle, 32, 0)
            elif name == 'QueryAllUsers':
                p.call('SendAllUsers', [o.handle for o in s.participants], 30, 0)
            elif name == 'QueryUserInformation':
                found = [o for o in s.participants if o.handle == values[0]]
                if found:
                    p.call('SendUserInformation', values[0], found[0].user, 31, 0)
                else:
                    p.call('SendUserInformation', values[0], {}, 31, 1)
            elif name == 'QuerySessionInformation':
                p.call('SendSessionInformation', {'mSessionId': s.id, 'mRooms': sorted(s.rooms)}, 8, 0)
            elif name == 'CreateRoom':
                s.rooms[values[1]] = (values[0], values[2])
                for o in s.participants:
                    o.call('SendSingleHandleEvent', values[1], 9, 0)
            elif name == 'CloseRoom':
                if s.rooms.pop(values[0], None) is not None:
                    for o in s.participants:
                        o.call('SendSingleHandleEvent', values[0], 10, 0)
            elif name == 'QueryRoomInformation':
                room = s.rooms.get(values[0])
                info = {'mElementHandle': values[0]}
                if room:
                    info.update(mRoomName=room[0], mRoomFlag=room[1],
                                mServicePoints=[h for h, point in sorted(s.points.items()) if point.room == values[0]])
                p.call('SendRoomInformation', values[0], info, 11, 0 if room else 1)
            elif name == 'CloseSession':
                for o in s.participants:
                    o.call('DoDisconnect', False)
            elif name == 'DisconnectUser':
                gone = [o for o in s.participants if o.handle == values[0]]
                for o in gone:
                    # Its connection's end reports nothing more.
                    s.participants.remove(o)
                    o.call('DoDisconnect', True)
                for o in s.participants:
                    o.call('SendSingleHandleEvent', values[0], 33, 0)
            elif name in ('CreateServicePoint', 'CloseServicePoint', 'QueryServicePointInformation',
                          'StartTransferConnection', 'CancelTransferConnection', 'RequestTransferFromServicePoint',
                          'RequestTransferToServicePoint', 'NotStartTransfer', 'RequestCancelTransfer',
                          'NotCancelTransfer'):
                self.transfer_request(p, s, name, values)
            elif name == 'SendCustomMessage':
                # A participant gets it alone; a room or the none handle
                # reaches every other participant.
                target, block = values
                if target[0] >> 24 == PARTICIPANT_KIND >> 24:
                    receivers = [o for o in s.participants if o.handle == target]
                elif target == NONE or target[0] >> 24 == 3:
                    receivers = [o for o in s.participants if o is not p]
                else:
                    receivers = []
                for o in receivers:
                    o.call('SendMemoryBlock', p.handle, block, 40, 0)
            elif name in ('RegisterRoomEventHandler', 'RegisterServicePointEventHandler', 'RegisterEventHandler'):
                pass  # reported above; nothing is answered
            else:
                say('unmodelled', p.label, name)

    # -- service points and transfers (server lock held) --

    def point_of(self, s, handle):
        point = s.points.get(handle)
        if point is None:
            # A point this stand-in did not see made: its type is in its handle.
            point = s.points[handle] = Point(handle, None, '', handle[1] >> 24)
        return point

    def transfer_request(self, p, s, name, values):
        if name in self.ignored:
            say('ignored', p.label, name)
            return
        if name == 'CreateServicePoint':
            room, label, kind, handle = values
            point = s.points.get(handle)
            if point is not None and point.creator is None:
                # A start named the point before its create came: the
                # transfers started on it stay.
                point.creator, point.name, point.type, point.room = p, label, kind, room
            else:
                s.points[handle] = Point(handle, p, label, kind, room)
            p.call('SendSingleHandleEvent', handle, 14, 0)
        elif name == 'CloseServicePoint':
            if s.points.pop(values[0], None) is not None:
                for o in s.participants:
                    o.call('SendSingleHandleEvent', values[0], 15, 0)
        elif name == 'QueryServicePointInformation':
            point = s.points.get(values[0])
            info = {'mElementHandle': values[0]}
            if point:
                receiving = [(q, t) for (q, t), sending in point.transfers.items() if not sending]
                sending = [(q, t) for (q, t), sends in point.transfers.items() if sends]
                info.update(mServicePointName=point.name, mServiceType=point.type,
                            mHandleListA=[q.handle for q, _ in receiving], mHandleListB=[t for _, t in receiving],
                            mHandleListC=[q.handle for q, _ in sending], mHandleListD=[t for _, t in sending])
            p.call('SendServicePointInformation', values[0], info, 16, 0 if point else 1)
        elif name == 'StartTransferConnection':
            handle, transfer, sending = values
            point = self.point_of(s, handle)
            point.transfers[(p, transfer)] = sending
            s.transfers[(p, transfer)] = handle
            p.call('SendSingleHandleEvent', transfer, 24, 0)
            requester = s.requests.pop(transfer, None)
            if requester is not None and requester is not p:
                requester.call('SendSingleHandleEvent', transfer, 22, 0)
            for o in s.participants:
                o.call('SendDoubleHandleEvent', handle, transfer, p.handle, 26 if sending else 27, 0)
            if not sending or point.type in BLOCK_TYPES:
                self.replay(point, p)
        elif name == 'CancelTransferConnection':
            self.end_transfer(p, s, values[0])
        elif name in ('RequestTransferToServicePoint', 'RequestTransferFromServicePoint'):
            # The asked participant sends (19) or receives (20) the transfer.
            point, asked, transfer = values
            s.requests[transfer] = p
            targets = [o for o in s.participants if o.handle == asked and o is not p]
            if not targets:
                targets = [o for o in s.participants if o is not p]
            event = 19 if name == 'RequestTransferToServicePoint' else 20
            for o in targets:
                o.call('SendDoubleHandleEvent', p.handle, point, transfer, event, 0)
        elif name == 'NotStartTransfer':
            requester = s.requests.pop(values[0], None)
            if requester is not None:
                requester.call('SendSingleHandleEvent', values[0], 23, 0)
        elif name == 'RequestCancelTransfer':
            # The asked participant is to end its transfer (21).
            transfer, asked = values
            for o in s.participants:
                if o.handle == asked and o is not p:
                    o.call('SendSingleHandleEvent', transfer, 21, 0)
        # NotCancelTransfer is reported only.

    def end_transfer(self, p, s, transfer):
        handle = s.transfers.pop((p, transfer), None)
        point = s.points.get(handle) if handle is not None else None
        if point is None:
            return
        sending = point.transfers.pop((p, transfer))
        for o in s.participants:
            o.call('SendDoubleHandleEvent', handle, transfer, p.handle, 28 if sending else 29, 0)

    def replay(self, point, receiver):
        """What the point's senders sent since their last snapshots, per
        channel, to a receiver that starts now."""
        for sender in {q for (q, _) in point.transfers if q is not receiver and point.sends(q)}:
            for channel in point.channels():
                cached = sender.cache.get(channel)
                for level, message in (cached[1] if cached else []):
                    receiver.send_relayed(level, message)
                    say('relay', sender.label, receiver.label, '%04x' % channel, len(message))

    def relay(self, p, level, message):
        word = struct.unpack('<H', message[:2])[0]
        channel = word & 0x3FFF
        with self.lock:
            if word & 0x8000:
                p.cache[channel] = [0, []]
                say('snapshot', p.label, '%04x' % channel, len(message))
            cached = p.cache.get(channel)
            if cached is not None:
                cached[0] += len(message)
                cached[1].append((level, message))
                if cached[0] > SNAPSHOT_CACHE_BYTES:
                    p.cache[channel] = None
                    say('overflow', p.label, '%04x' % channel)
            targets = []
            for point in p.session.points.values():
                if channel in point.channels() and point.sends(p):
                    targets += [q for q in point.receivers() if q is not p and q not in targets]
            for q in targets:
                q.send_relayed(level, message)
                say('relay', p.label, q.label, '%04x' % channel, len(message))

    def left(self, p):
        p.cut()
        with self.lock:
            s = p.session
            for (q, transfer) in [k for k in s.transfers if k[0] is p]:
                self.end_transfer(q, s, transfer)
            if p in s.participants:
                s.participants.remove(p)
                for o in s.participants:
                    o.call('SendSingleHandleEvent', p.handle, 33, 0)
            say('closed', p.label, p.number)

    def participant(self, session_id, number):
        with self.lock:
            s = self.sessions.get(session_id)
            for p in (s.participants if s else []):
                if p.number == number:
                    return p
        return None

    def command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == 'quit':
            return False
        if words[0] == 'refuse':
            with self.lock:
                self.refuse_code = int(words[1], 0)
            say('ok', line)
            return True
        if words[0] in ('ignore', 'heed'):
            with self.lock:
                (self.ignored.add if words[0] == 'ignore' else self.ignored.discard)(words[1])
            say('ok', line)
            return True
        p = self.participant(words[1], int(words[2]))
        if p is None:
            say('no participant', words[1], words[2])
            return True
        if words[0] == 'drop':
            p.cut()
        elif words[0] == 'unasked':
            p.call('EnterSessionAnswer', p.handle, 0)
        elif words[0] == 'flood':
            def flood(count):
                for k in range(count):
                    sp, transfer = (0x04000001, 0x01000000 | k), (0x05000001, k + 1)
                    p.call('SendDoubleHandleEvent', NONE, sp, transfer, 19, 0)
                    p.call('SendDoubleHandleEvent', NONE, sp, transfer, 20, 0)
                    p.call('SendSingleHandleEvent', transfer, 24, 0)
                say('flooded', count)
            # Under way while the test goes on.
            threading.Thread(target=flood, args=(int(words[3]),), daemon=True).start()
        say('ok', line)
        return True


def standalone_files(folder, port, server_id):
    """A throwaway CA (ca.pem) and a localhost leaf signed by it, and a
    server_list.xml of one entry naming this stand-in, written into folder.
    Returns the leaf as DER and its private key."""
    import datetime
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import rsa
    from cryptography.x509.oid import NameOID

    now = datetime.datetime.now(datetime.timezone.utc)
    start, end = now - datetime.timedelta(days=1), now + datetime.timedelta(days=30)

    def name(cn):
        return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])

    ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    ca = (x509.CertificateBuilder().subject_name(name('velmora stand-in CA')).issuer_name(name('velmora stand-in CA'))
          .public_key(ca_key.public_key()).serial_number(x509.random_serial_number())
          .not_valid_before(start).not_valid_after(end)
          .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
          .sign(ca_key, hashes.SHA256()))
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    leaf = (x509.CertificateBuilder().subject_name(name('localhost')).issuer_name(ca.subject)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(start).not_valid_after(end)
            .add_extension(x509.SubjectAlternativeName([x509.DNSName('localhost')]), critical=False)
            .sign(ca_key, hashes.SHA256()))
    with open(os.path.join(folder, 'ca.pem'), 'wb') as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(os.path.join(folder, 'server_list.xml'), 'w') as f:
        f.write('<serverdefinitions><serverlistentry><serverid>%d</serverid>'
                '<serveraddress>127.0.0.1</serveraddress><tunneladdress></tunneladdress>'
                '<portnumber>%d</portnumber><certname>localhost</certname>'
                '<appserveraddress></appserveraddress><nextserverid></nextserverid>'
                '</serverlistentry></serverdefinitions>' % (server_id, port))
    return leaf.public_bytes(serialization.Encoding.DER), key


def main(args, cert, private_key):
    """With --standalone (cert and key None) the stand-in makes its own
    throwaway CA and list in a private folder (0700), prints "folder <path>"
    after the port, runs until SIGTERM or SIGINT without reading standard
    input, and removes the folder when it ends."""
    standalone = '--standalone' in args
    server_id = int(args.get('--server-id', '2031'))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(16)
    folder = None
    if standalone:
        import shutil
        import signal
        import tempfile
        # The handlers come before the folder: a SIGTERM while the keys are
        # still being made (seconds on a busy machine) only marks the end,
        # and the folder is removed below, where the default action would
        # have left it behind.
        stop = threading.Event()
        signal.signal(signal.SIGTERM, lambda *_: stop.set())
        signal.signal(signal.SIGINT, lambda *_: stop.set())
        folder = tempfile.mkdtemp(prefix='velmora-standin-')
        cert, private_key = standalone_files(folder, listener.getsockname()[1], server_id)
    server = Server(cert, private_key, server_id)
    if folder:
        # The fault input of the standalone stand-in: lines written to the
        # FIFO "faults" in its folder.
        faults = os.path.join(folder, 'faults')
        os.mkfifo(faults, 0o600)

        def read_faults():
            while True:
                with open(faults) as f:
                    for line in f:
                        server.command(line)

        threading.Thread(target=read_faults, daemon=True).start()
    say(listener.getsockname()[1])
    if folder:
        say('folder', folder)

    def accept():
        count = 0
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            count += 1
            # Each relayed message goes out as soon as it is written, as a
            # relay's should: without this, a small record waits for the
            # peer's delayed acknowledgement of the one before it.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=server.serve, args=(conn, 'c%d' % count), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    if folder:
        while not stop.wait(1.0):
            pass
        say('stopped')
        listener.close()
        shutil.rmtree(folder, ignore_errors=True)
        return
    for line in sys.stdin:
        if not server.command(line):
            break
    listener.close()
    # Connection threads may sit in blocking calls: the process ends here.
    sys.stdout.flush()
    os._exit(0)
