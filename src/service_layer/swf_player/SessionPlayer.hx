// The player movie of recordings ("velmora_session_player_8_01.swf").
//
// A recording's setup script loads this movie from its byte array 2 into a
// child of the recording's application domain; the recording's byte-array
// classes rec_player_RawBytes0..4 are then reachable by name:
//   0  the frame index (XML text: one Frame element per written frame, the
//      recording commands inside, a Header with NumberFrames,
//      FramesPerSecond and the KeyFrames at the end)
//   1  the content sub-movies (small SWF movies, one after another, each
//      beginning at an Offset the index gives; each holds named shapes
//      "s<hex id>" that carry the bitmaps of a content's changed tiles)
//   3  the metadata text
//   4  the loading animation ("loader_spinner.swf")
// Opened alone (the page's player location, with the FlashVars g_movie), it
// loads the recording named by g_movie (a location relative to the page),
// whose setup script then loads the player embedded in it.
//
// While the sections load it shows the loading animation; then it plays the
// recording at its recorded rate, applying each frame's commands in order:
// session log (users, comment), window manager (desktops), window nodes
// (region, position, show state, colour filter, fill colour, content,
// children and their z-order), contents (tiles from the sub-movies) and the
// pointer (position and shape). A seek goes to the key frame at or before
// the position and applies the frames from there forward. It reads only what
// the recording holds: a damaged or cut index or content array is read as
// far as it is whole, and nothing it reads can make it loop.

import flash.display.DisplayObject;
import flash.display.DisplayObjectContainer;
import flash.display.Loader;
import flash.display.Shape;
import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.MouseEvent;
import flash.geom.ColorTransform;
import flash.geom.Rectangle;
import flash.net.URLRequest;
import flash.system.ApplicationDomain;
import flash.system.LoaderContext;
import flash.text.TextField;
import flash.text.TextFormat;
import flash.utils.ByteArray;
import flash.utils.Endian;

// One recording command: <call ref=".." foo=".."><arg ..=".."/>...</call>.
class Call {
    public var ref:String;
    public var foo:String;
    public var args:Array<String>;

    public function new(ref:String, foo:String, args:Array<String>) {
        this.ref = ref;
        this.foo = foo;
        this.args = args;
    }
}

// One Frame element of the index.
class FrameEntry {
    public var frame:Int;
    public var key:Bool;
    public var subMovie:Int; // offset of the sub-movie its shapes come from, -1 for none
    public var calls:Array<Call>;

    public function new(frame:Int, key:Bool, subMovie:Int, calls:Array<Call>) {
        this.frame = frame;
        this.key = key;
        this.subMovie = subMovie;
        this.calls = calls;
    }
}

// A window node: its sprite sits at its position inside the parent's child
// layer; the clip shows the node's region (its bounding box) with the fill
// colour, the content and the children.
class Node {
    public var sprite:Sprite = new Sprite();
    public var clip:Sprite = new Sprite();
    public var fill:Shape = new Shape();
    public var contentHolder:Sprite = new Sprite();
    public var childLayer:Sprite = new Sprite();
    public var region:Array<Int> = [];
    public var fillColour:Int = 0;
    public var show:String = "ShowContent";
    public var content:String = null;
    public var children:Array<String> = [];
    public var z:Int = 0;

    public function new() {
        sprite.addChild(clip);
        clip.addChild(fill);
        clip.addChild(contentHolder);
        clip.addChild(childLayer);
        clip.visible = false;
    }
}

class SessionPlayer {
    static inline var kBarHeight = 24;
    static inline var kSeekLeft = 40;
    static inline var kSeekRightGap = 100;
    static inline var kLoadPatienceMs = 20000;

    var root:Sprite;
    var domain:ApplicationDomain;
    var width:Int;
    var height:Int;

    // What the recording holds.
    var entries:Array<FrameEntry> = [];
    var keyEntries:Array<Int> = []; // indexes into entries
    var frames:Int = 0;
    var fps:Float = 10;
    var content:ByteArray;
    var shapes:Map<Int, Map<String, DisplayObject>> = new Map();
    var pendingLoads:Int = 0;
    var started:Bool = false; // the sections are read and playing began

    // The scene.
    var desktopLayer:Sprite = new Sprite();
    var pointer:Sprite = new Sprite();
    var info:TextField = new TextField();
    var nodes:Map<String, Node> = new Map();
    var contents:Map<String, Sprite> = new Map();
    var desktops:Array<String> = [];
    var selected:String = null;
    var users:Map<Int, String> = new Map();
    var userBits:Map<Int, Int> = new Map();
    var comment:String = "";

    // Playing.
    var bar:Sprite = new Sprite();
    var button:Shape = new Shape();
    var track:Shape = new Shape();
    var timeText:TextField = new TextField();
    var spinner:Loader = null;
    var next:Int = 0; // next entry to apply
    var shownFrame:Int = -1;
    var playing:Bool = false;
    var clockStart:Float = 0;
    var position:Float = 0; // seconds

    static function main() {
        new SessionPlayer(flash.Lib.current);
    }

    static function log(text:String) {
        flash.Lib.trace("session player: " + text);
    }

    public function new(root:Sprite) {
        this.root = root;
        domain = recordingDomain();
        if (domain == null) {
            openNamedRecording();
            return;
        }
        measure();
        var spinnerBytes = section(4);
        if (spinnerBytes != null && spinnerBytes.length > 0) {
            spinner = new Loader();
            spinner.contentLoaderInfo.addEventListener(Event.INIT, function(_) placeSpinner());
            spinner.contentLoaderInfo.addEventListener(IOErrorEvent.IO_ERROR, function(_) {});
            spinner.loadBytes(spinnerBytes, new LoaderContext(false, new ApplicationDomain()));
            root.addChild(spinner);
        }
        try {
            readIndex(section(0));
        } catch (e:Dynamic) {
            log("the frame index could not be read whole: " + e);
        }
        content = section(1);
        if (content == null) content = new ByteArray();
        loadSubMovies();
    }

    // The recording's frame size: the recording movie is the parent of the
    // Loader that holds this movie; alone, the stage's size.
    function measure() {
        width = root.stage != null ? root.stage.stageWidth : 640;
        height = root.stage != null ? root.stage.stageHeight : 480;
        try {
            var recording:DisplayObject = root.parent != null ? root.parent.parent : null;
            if (recording != null && recording.loaderInfo != null && recording.loaderInfo.width > 0) {
                width = recording.loaderInfo.width;
                height = recording.loaderInfo.height;
            }
        } catch (e:Dynamic) {}
    }

    // The domain that knows the recording's byte-array classes: this movie's
    // own (a child of the recording's), else the recording's.
    function recordingDomain():ApplicationDomain {
        var candidates = [ApplicationDomain.currentDomain];
        try {
            var recording:DisplayObject = root.parent != null ? root.parent.parent : null;
            if (recording != null && recording.loaderInfo != null)
                candidates.push(recording.loaderInfo.applicationDomain);
        } catch (e:Dynamic) {}
        for (d in candidates)
            if (d != null && d.hasDefinition("rec_player_RawBytes0") && d.hasDefinition("rec_player_RawBytes1"))
                return d;
        return null;
    }

    function section(n:Int):ByteArray {
        try {
            var type:Class<Dynamic> = cast domain.getDefinition("rec_player_RawBytes" + n);
            return cast Type.createInstance(type, []);
        } catch (e:Dynamic) {
            return null;
        }
    }

    // Alone: loads the recording named by g_movie in an application domain
    // of its own, fitted to the stage; its setup script does the rest.
    function openNamedRecording() {
        var parameters:Dynamic = root.loaderInfo.parameters;
        var movie:String = parameters != null ? parameters.g_movie : null;
        if (movie == null || movie == "") {
            log("no recording to play");
            return;
        }
        // The page names the recording relative to itself; a location on
        // another site would run that site's code here.
        if (movie.indexOf(":") >= 0 || movie.substr(0, 2) == "//" || movie.indexOf("\\") >= 0) {
            log("only a recording beside the page is played, not " + movie);
            return;
        }
        var loader = new Loader();
        loader.contentLoaderInfo.addEventListener(Event.INIT, function(_) {
            var info = loader.contentLoaderInfo;
            if (root.stage != null && info.width > 0 && info.height > 0) {
                var scale = Math.min(root.stage.stageWidth / info.width, root.stage.stageHeight / info.height);
                loader.scaleX = loader.scaleY = scale;
            }
        });
        loader.contentLoaderInfo.addEventListener(IOErrorEvent.IO_ERROR, function(_) log("could not load " + movie));
        loader.load(new URLRequest(movie), new LoaderContext(false, new ApplicationDomain()));
        root.addChild(loader);
    }

    function placeSpinner() {
        if (spinner == null) return;
        var info = spinner.contentLoaderInfo;
        spinner.x = (width - info.width) / 2;
        spinner.y = (height - info.height) / 2;
    }

    // ---- the index ----

    static var frameElement = ~/<Frame ([^>]*)>(.*?)<\/Frame>/s;
    static var attribute = ~/(\w+)="([^"]*)"/;
    static var callElement = ~/<call ref="([^"]*)" foo="([^"]*)">(.*?)<\/call>/s;
    static var argElement = ~/<arg \w+="([^"]*)"\/>/;
    static var headerElement = ~/<Header ([^>]*)>/;
    static var keyFrameElement = ~/<KeyFrames Frame="(\d+)"\/>/;

    static function attributes(text:String):Map<String, String> {
        var found = new Map<String, String>();
        var at = 0;
        while (at < text.length && attribute.matchSub(text, at)) {
            found.set(attribute.matched(1), attribute.matched(2));
            var p = attribute.matchedPos();
            at = p.pos + p.len;
        }
        return found;
    }

    static function number(text:String, otherwise:Int):Int {
        if (text == null) return otherwise;
        var v:Null<Int> = Std.parseInt(text);
        return v == null ? otherwise : v;
    }

    static function unescape(text:String):String {
        if (text.indexOf("&") < 0) return text;
        var entity = ~/&(#x[0-9a-fA-F]+|#[0-9]+|lt|gt|amp|quot|apos);/g;
        return entity.map(text, function(e) {
            var name = e.matched(1);
            switch (name) {
                case "lt": return "<";
                case "gt": return ">";
                case "amp": return "&";
                case "quot": return "\"";
                case "apos": return "'";
                default:
                    var code = name.charAt(1) == "x" ? Std.parseInt("0x" + name.substr(2)) : Std.parseInt(name.substr(1));
                    return code == null ? "" : String.fromCharCode(code);
            }
        });
    }

    function readIndex(bytes:ByteArray) {
        if (bytes == null || bytes.length == 0) {
            log("the recording has no frame index");
            return;
        }
        bytes.position = 0;
        var text = bytes.readUTFBytes(bytes.length);
        // An index cut short ends inside a Frame element: its complete
        // commands are kept, as if the element ended after them.
        var cut = text.lastIndexOf("<Frame ");
        if (cut >= 0 && text.indexOf("</Frame>", cut) < 0) {
            var body = text.indexOf(">", cut);
            var lastCall = text.lastIndexOf("</call>");
            if (body > 0) text = text.substr(0, lastCall > body ? lastCall + 7 : body + 1) + "</Frame>";
            log("the frame index is cut short; playing what it holds");
        }
        var at = 0;
        var subMovie = -1;
        var lastFrame = -1;
        while (at < text.length && frameElement.matchSub(text, at)) {
            var p = frameElement.matchedPos();
            at = p.pos + p.len;
            var attrs = attributes(frameElement.matched(1));
            var frame = number(attrs.get("Frame"), -1);
            if (frame <= lastFrame) continue; // damaged: frames only go forward
            lastFrame = frame;
            var offset = number(attrs.get("Offset"), -1);
            if (offset >= 0) subMovie = offset;
            var calls = [];
            var body = frameElement.matched(2);
            var c = 0;
            while (c < body.length && callElement.matchSub(body, c)) {
                var cp = callElement.matchedPos();
                c = cp.pos + cp.len;
                var args = [];
                var argText = callElement.matched(3);
                var a = 0;
                while (a < argText.length && argElement.matchSub(argText, a)) {
                    var ap = argElement.matchedPos();
                    a = ap.pos + ap.len;
                    args.push(unescape(argElement.matched(1)));
                }
                calls.push(new Call(unescape(callElement.matched(1)), callElement.matched(2), args));
            }
            var key = attrs.get("IsKeyFrame") == "true";
            if (key) keyEntries.push(entries.length);
            entries.push(new FrameEntry(frame, key, subMovie, calls));
        }
        frames = lastFrame + 1;
        if (headerElement.match(text)) {
            var header = attributes(headerElement.matched(1));
            var rate = number(header.get("FramesPerSecond"), 0);
            if (rate > 0 && rate < 1000) fps = rate;
            var n = number(header.get("NumberFrames"), 0);
            if (n > frames && n < frames + 1000000) frames = n;
        } else {
            log("the frame index has no header; its frames are played at " + fps + " per second");
        }
    }

    // ---- the content sub-movies ----

    function loadSubMovies() {
        var offsets = new Map<Int, Bool>();
        var sorted:Array<Int> = [];
        for (e in entries)
            if (e.subMovie >= 0 && !offsets.exists(e.subMovie)) {
                offsets.set(e.subMovie, true);
                sorted.push(e.subMovie);
            }
        sorted.sort(function(a, b) return a - b);
        // A content movie the player neither loads nor refuses must not keep
        // the recording from playing: after a while it plays without it.
        haxe.Timer.delay(function() {
            if (!started) {
                log(pendingLoads + " content movies did not load; playing without them");
                ready();
            }
        }, kLoadPatienceMs);
        for (i in 0...sorted.length) {
            var start = sorted[i];
            var end = i + 1 < sorted.length ? sorted[i + 1] : content.length;
            var movie = wholeMovie(content, start, end);
            if (movie == null) {
                log("no content movie at offset " + start);
                continue;
            }
            loadSubMovie(start, movie);
        }
        if (pendingLoads == 0 && !started) ready();
    }

    function loadSubMovie(offset:Int, movie:ByteArray) {
        var loader = new Loader();
        ++pendingLoads;
        var done = false;
        var finish = function(ok:Bool) {
            if (done) return;
            done = true;
            var named = new Map<String, DisplayObject>();
            if (ok) {
                try {
                    var clip:DisplayObjectContainer = cast loader.content;
                    for (i in 0...clip.numChildren) {
                        var child = clip.getChildAt(i);
                        named.set(child.name, child);
                    }
                } catch (e:Dynamic) {
                    log("the content movie at offset " + offset + " shows nothing");
                }
            } else {
                log("could not load the content movie at offset " + offset);
            }
            shapes.set(offset, named);
            if (--pendingLoads == 0 && !started) ready();
        };
        loader.contentLoaderInfo.addEventListener(Event.COMPLETE, function(_) finish(true));
        loader.contentLoaderInfo.addEventListener(IOErrorEvent.IO_ERROR, function(_) finish(false));
        loader.loadBytes(movie, new LoaderContext(false, new ApplicationDomain()));
    }

    // The sub-movie between start and end as a whole SWF movie: its tags
    // as far as they are complete, a ShowFrame when its last frame has none
    // (the last sub-movie of a recording ends without one), an End tag and
    // its true file length. Null when no movie header is there.
    static function wholeMovie(src:ByteArray, start:Int, end:Int):ByteArray {
        if (start < 0 || end > Std.int(src.length) || end - start < 21) return null;
        if (src[start] != 0x46 || src[start + 1] != 0x57 || src[start + 2] != 0x53) return null;
        var rectBits = src[start + 8] >> 3;
        var p = start + 8 + ((5 + 4 * rectBits + 7) >> 3) + 4;
        var whole = p;
        var lastCode = -1;
        while (p + 2 <= end) {
            var head = src[p] | (src[p + 1] << 8);
            var code = head >> 6;
            var length = head & 0x3F;
            var q = p + 2;
            if (length == 0x3F) {
                if (q + 4 > end) break;
                length = src[q] | (src[q + 1] << 8) | (src[q + 2] << 16) | (src[q + 3] << 24);
                q += 4;
            }
            if (code == 0 || length < 0 || length > end - q) break;
            p = q + length;
            whole = p;
            lastCode = code;
        }
        if (whole > end) return null;
        var out = new ByteArray();
        out.endian = Endian.LITTLE_ENDIAN;
        out.writeBytes(src, start, whole - start);
        if (lastCode != 1) {
            out.writeByte(0x40);
            out.writeByte(0);
        }
        out.writeByte(0);
        out.writeByte(0);
        out.position = 4;
        out.writeUnsignedInt(out.length);
        out.position = 0;
        return out;
    }

    // ---- playing ----

    function ready() {
        started = true;
        if (spinner != null) {
            root.removeChild(spinner);
            try {
                spinner.unloadAndStop();
            } catch (e:Dynamic) {}
            spinner = null;
        }
        var scene = new Sprite();
        scene.scrollRect = new Rectangle(0, 0, width, height);
        scene.addChild(desktopLayer);
        scene.addChild(pointer);
        root.addChild(scene);
        info.autoSize = flash.text.TextFieldAutoSize.LEFT;
        info.selectable = false;
        info.background = true;
        info.backgroundColor = 0xF0F0F0;
        info.defaultTextFormat = new TextFormat("_sans", 11, 0x202020);
        info.visible = false;
        root.addChild(info);
        buildBar();
        seek(0);
        setPlaying(true);
        root.addEventListener(Event.ENTER_FRAME, function(_) tick());
    }

    function lengthSeconds():Float {
        return frames / fps;
    }

    function tick() {
        if (playing) {
            position = (flash.Lib.getTimer() - clockStart) / 1000;
            if (position >= lengthSeconds()) {
                position = lengthSeconds();
                advanceTo(frames);
                setPlaying(false);
            } else {
                advanceTo(Std.int(position * fps));
            }
        }
        drawBar();
    }

    function setPlaying(on:Bool) {
        if (on && position >= lengthSeconds()) seek(0);
        playing = on;
        clockStart = flash.Lib.getTimer() - position * 1000;
        drawButton();
    }

    // Applies every entry up to and including frame.
    function advanceTo(frame:Int) {
        while (next < entries.length && entries[next].frame <= frame) {
            apply(entries[next]);
            ++next;
        }
        shownFrame = frame;
    }

    // Shows the picture at frame: from the last key frame at or before it
    // (from the start when there is none), forward.
    function seek(frame:Int) {
        reset();
        var from = 0;
        for (k in keyEntries)
            if (entries[k].frame <= frame) from = k;
        next = from;
        advanceTo(frame);
        position = frame / fps;
        clockStart = flash.Lib.getTimer() - position * 1000;
    }

    function reset() {
        while (desktopLayer.numChildren > 0) desktopLayer.removeChildAt(0);
        nodes = new Map();
        contents = new Map();
        desktops = [];
        selected = null;
        users = new Map();
        userBits = new Map();
        comment = "";
        pointer.visible = false;
        pointer.x = pointer.y = 0;
        showInfo();
    }

    // ---- the commands ----

    function apply(entry:FrameEntry) {
        for (call in entry.calls) {
            try {
                applyCall(call, entry.subMovie);
            } catch (e:Dynamic) {
                // A command with missing or malformed arguments changes nothing.
            }
        }
    }

    function arg(call:Call, i:Int):String {
        return i < call.args.length ? call.args[i] : "";
    }

    function applyCall(call:Call, subMovie:Int) {
        switch (call.foo) {
            // session log
            case "ResetUsers":
                users = new Map();
                userBits = new Map();
                showInfo();
            case "SetUserState":
                var n = number(arg(call, 1), 0);
                users.set(n, arg(call, 0));
                userBits.set(n, number(arg(call, 2), 0));
                showInfo();
            case "SessionComment":
                comment = arg(call, 0);
                showInfo();
            // pointer (ref "sw0", told apart from the window manager by name)
            case "SetMousePos":
                pointer.x = number(arg(call, 0), 0);
                pointer.y = number(arg(call, 1), 0);
            case "SetMouseShape":
                drawPointer(arg(call, 0));
            // window manager
            case "RemoveDesktops":
                for (name in desktops) detach(node(name));
                for (n in nodes) {
                    for (child in n.children) detach(node(child));
                    n.children = [];
                }
                desktops = [];
                selectDesktop(null);
            case "AddDesktopFS":
                var name = arg(call, 0);
                if (desktops.indexOf(name) < 0) desktops.push(name);
                node(name);
            case "RemoveDesktop":
                var name = arg(call, 0);
                desktops.remove(name);
                if (selected == name) selectDesktop(null);
            case "SelectDesktop":
                var name = arg(call, 0);
                selectDesktop(desktops.indexOf(name) >= 0 ? name : null);
            // window nodes
            case "SetRegionFS":
                var n = node(call.ref);
                n.region = [for (v in arg(call, 0).split(",")) if (v != "") number(v, 0)];
                drawNode(n);
            case "SetPosFS":
                var xy = arg(call, 0).split(",");
                var n = node(call.ref);
                n.sprite.x = number(xy[0], 0);
                n.sprite.y = number(xy.length > 1 ? xy[1] : null, 0);
            case "ShowContent", "ShowShape", "Hide":
                var n = node(call.ref);
                n.show = call.foo;
                drawNode(n);
            case "SetColorFilterFS":
                var v = [for (s in arg(call, 0).split(",")) number(s, 0)];
                if (v.length == 8)
                    node(call.ref).sprite.transform.colorTransform = new ColorTransform(v[4] / 256, v[5] / 256,
                        v[6] / 256, v[7] / 256, v[0], v[1], v[2], v[3]);
            case "SetFillColor":
                var n = node(call.ref);
                n.fillColour = number(arg(call, 0), 0) & 0xFFFFFF;
                drawNode(n);
            case "CreateBmpContent":
                var n = node(call.ref);
                n.content = arg(call, 0);
                while (n.contentHolder.numChildren > 0) n.contentHolder.removeChildAt(0);
                n.contentHolder.addChild(contentSprite(n.content));
            case "ClearBmpContent":
                var n = node(call.ref);
                n.content = null;
                while (n.contentHolder.numChildren > 0) n.contentHolder.removeChildAt(0);
            case "AddChildFS":
                var parent = node(call.ref);
                var name = arg(call, 1);
                var child = node(name);
                child.z = number(arg(call, 0), 0);
                parent.children.remove(name);
                parent.children.push(name);
                restack(parent);
            case "SetZOrder":
                var child = node(arg(call, 1));
                child.z = number(arg(call, 0), 0);
                restack(node(call.ref));
            case "RemoveChild":
                var parent = node(call.ref);
                var name = arg(call, 0);
                parent.children.remove(name);
                detach(node(name));
            // contents
            case "AddContent":
                addContent(call, subMovie);
            default:
        }
    }

    function node(name:String):Node {
        var n = nodes.get(name);
        if (n == null) {
            n = new Node();
            nodes.set(name, n);
        }
        return n;
    }

    static function detach(n:Node) {
        if (n.sprite.parent != null) n.sprite.parent.removeChild(n.sprite);
    }

    function selectDesktop(name:String) {
        while (desktopLayer.numChildren > 0) desktopLayer.removeChildAt(0);
        selected = name;
        if (name != null) desktopLayer.addChild(node(name).sprite);
    }

    // Children in ascending z-order, the last on top; equal z-orders keep
    // the order in which they were added.
    function restack(parent:Node) {
        var order = parent.children.copy();
        var rank = new Map<String, Int>();
        for (i in 0...order.length) rank.set(order[i], i);
        order.sort(function(a, b) {
            var za = node(a).z, zb = node(b).z;
            return za != zb ? (za < zb ? -1 : 1) : rank.get(a) - rank.get(b);
        });
        parent.children = order;
        for (i in 0...order.length) parent.childLayer.addChildAt(node(order[i]).sprite, i);
    }

    // The region's rectangles in the fill colour, clipped to their bounding
    // box; the content and the children only while the content is shown.
    function drawNode(n:Node) {
        var g = n.fill.graphics;
        g.clear();
        var r = n.region;
        var left = 0x7FFFFFFF, top = 0x7FFFFFFF, right = -0x7FFFFFFF, bottom = -0x7FFFFFFF;
        var i = 0;
        while (i + 3 < r.length) {
            if (r[i + 2] > r[i] && r[i + 3] > r[i + 1]) {
                g.beginFill(n.fillColour);
                g.drawRect(r[i], r[i + 1], r[i + 2] - r[i], r[i + 3] - r[i + 1]);
                g.endFill();
                left = Std.int(Math.min(left, r[i]));
                top = Std.int(Math.min(top, r[i + 1]));
                right = Std.int(Math.max(right, r[i + 2]));
                bottom = Std.int(Math.max(bottom, r[i + 3]));
            }
            i += 4;
        }
        if (right <= left || bottom <= top || n.show == "Hide") {
            n.clip.visible = false;
            return;
        }
        n.clip.visible = true;
        n.clip.x = left;
        n.clip.y = top;
        n.clip.scrollRect = new Rectangle(left, top, right - left, bottom - top);
        n.contentHolder.x = left;
        n.contentHolder.y = top;
        n.contentHolder.visible = n.show == "ShowContent";
    }

    function contentSprite(name:String):Sprite {
        var s = contents.get(name);
        if (s == null) {
            s = new Sprite();
            contents.set(name, s);
        }
        return s;
    }

    // Places the named shapes of the frame's sub-movie in the content, each
    // at its pixel position; see-through tiles keep what lies below.
    function addContent(call:Call, subMovie:Int) {
        var named = shapes.get(subMovie);
        if (named == null) return;
        var target = contentSprite(call.ref);
        var dx = number(arg(call, 0), 0), dy = number(arg(call, 1), 0);
        for (list in [arg(call, 2), arg(call, 3)]) {
            var items = list.split(",");
            var i = 0;
            while (i + 2 < items.length) {
                var shape = named.get(items[i + 2]);
                if (shape != null) {
                    shape.x = dx + number(items[i], 0);
                    shape.y = dy + number(items[i + 1], 0);
                    target.addChild(shape);
                }
                i += 3;
            }
        }
    }

    function drawPointer(shape:String) {
        var g = pointer.graphics;
        g.clear();
        pointer.visible = shape != "PV_NONE" && shape != "";
        switch (shape) {
            case "PV_IBEAM":
                g.lineStyle(3, 0xFFFFFF);
                g.moveTo(0, -8);
                g.lineTo(0, 8);
                g.lineStyle(1, 0x000000);
                g.moveTo(-3, -8);
                g.lineTo(3, -8);
                g.moveTo(0, -8);
                g.lineTo(0, 8);
                g.moveTo(-3, 8);
                g.lineTo(3, 8);
            case "PV_CROSS", "PV_SIZEALL", "PV_SIZE":
                g.lineStyle(3, 0xFFFFFF);
                g.moveTo(-8, 0);
                g.lineTo(8, 0);
                g.moveTo(0, -8);
                g.lineTo(0, 8);
                g.lineStyle(1, 0x000000);
                g.moveTo(-8, 0);
                g.lineTo(8, 0);
                g.moveTo(0, -8);
                g.lineTo(0, 8);
            default:
                // The arrow, its tip at the position.
                g.lineStyle(1, 0xFFFFFF);
                g.beginFill(0x000000);
                g.moveTo(0, 0);
                g.lineTo(0, 17);
                g.lineTo(4, 13);
                g.lineTo(7, 20);
                g.lineTo(10, 19);
                g.lineTo(7, 12);
                g.lineTo(12, 12);
                g.lineTo(0, 0);
                g.endFill();
        }
    }

    // Who takes part (showing, controlled, controlling) and the comment.
    function showInfo() {
        var parts = [];
        var numbers = [for (n in users.keys()) n];
        numbers.sort(function(a, b) return a - b);
        for (n in numbers) {
            var bits = userBits.get(n);
            if ((bits & 0x100) != 0) continue;
            var doing = [];
            if ((bits & 1) != 0) doing.push("showing");
            if ((bits & 2) != 0) doing.push("controlled");
            if ((bits & 4) != 0) doing.push("controlling");
            parts.push(users.get(n) + (doing.length > 0 ? " (" + doing.join(", ") + ")" : ""));
        }
        var text = parts.join(", ");
        if (comment != "") text = comment + (text != "" ? ": " + text : "");
        info.text = text;
        info.visible = text != "";
        info.x = width - info.width;
        info.y = 0;
    }

    // ---- the control bar: play/pause, the position bar, time played and length ----

    function buildBar() {
        bar.y = height - kBarHeight;
        bar.graphics.beginFill(0x1C2430, 0.9);
        bar.graphics.drawRect(0, 0, width, kBarHeight);
        bar.graphics.endFill();
        bar.addChild(button);
        bar.addChild(track);
        timeText.selectable = false;
        timeText.defaultTextFormat = new TextFormat("_sans", 12, 0xFFFFFF);
        timeText.x = width - kSeekRightGap + 8;
        timeText.y = 4;
        timeText.width = kSeekRightGap - 8;
        timeText.height = kBarHeight - 4;
        timeText.mouseEnabled = false;
        bar.addChild(timeText);
        bar.addEventListener(MouseEvent.MOUSE_DOWN, onBarDown);
        root.addChild(bar);
        drawButton();
    }

    function onBarDown(e:MouseEvent) {
        var x = bar.mouseX;
        if (x < kSeekLeft - 8) {
            setPlaying(!playing);
            return;
        }
        var span = width - kSeekRightGap - kSeekLeft;
        if (span <= 0 || x < kSeekLeft - 4 || x > width - kSeekRightGap + 4) return;
        var fraction = Math.max(0, Math.min(1, (x - kSeekLeft) / span));
        seek(Std.int(fraction * frames));
        if (!playing) clockStart = flash.Lib.getTimer() - position * 1000;
        drawBar();
    }

    function drawButton() {
        var g = button.graphics;
        g.clear();
        g.beginFill(0xFFFFFF);
        if (playing) {
            g.drawRect(9, 6, 4, 12);
            g.drawRect(17, 6, 4, 12);
        } else {
            g.moveTo(10, 6);
            g.lineTo(22, 12);
            g.lineTo(10, 18);
            g.lineTo(10, 6);
        }
        g.endFill();
    }

    function drawBar() {
        var span = width - kSeekRightGap - kSeekLeft;
        var length = lengthSeconds();
        var done = length > 0 ? Math.min(1, position / length) : 0;
        var g = track.graphics;
        g.clear();
        g.beginFill(0x55606E);
        g.drawRect(kSeekLeft, 10, span, 4);
        g.beginFill(0x4A9BE8);
        g.drawRect(kSeekLeft, 10, span * done, 4);
        g.drawCircle(kSeekLeft + span * done, 12, 5);
        g.endFill();
        var text = clock(position) + " / " + clock(length);
        if (timeText.text != text) timeText.text = text;
    }

    static function clock(seconds:Float):String {
        var s = Std.int(seconds);
        var rest = s % 60;
        return Std.int(s / 60) + ":" + (rest < 10 ? "0" : "") + rest;
    }
}
