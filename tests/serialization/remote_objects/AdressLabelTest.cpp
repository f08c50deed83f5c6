// Address labels built from a member-function pointer: method names,
// attributes and the destinations each kind of call takes.

#include <sstream>

#include "ExternizableProbes.h"
#include "LogCapture.h"

using sl::AdressLabel;
using sl::ExternizableProbe;
using sl_test::ExternizableTest;
using sl_test::FromChannel;

namespace {

// Subscribers on the channels given, all of them holding a full copy.
void SubscribeAndSync(ExternizableProbe& object, std::initializer_list<int> channels) {
    for (int channel : channels) {
        // Subscribing alone does not make a channel a target for events. It must also be marked as
        // synchronised, or a label built for Event finds no subscriber.
        object.OnEventSubscribedByPeer(channel, false);
        AdressLabel written(channel);
        // A label made from a bare channel has no method to take attributes from, so they are set
        // by hand to 1, the value a label for Event carries.
        written.mAttributes = 1;
        object.SetAsSynchronized(&written, false);
    }
}

}  // namespace

TEST_F(ExternizableTest, EventsGoToSynchronisedSubscribers) {
    ExternizableProbe object("a/b");
    // Labels look at the object while they are being constructed, so each state below needs a new
    // label. The path "a/b" is split after the slash, giving location "a/" and name "b".
    AdressLabel none(&ExternizableProbe::Event, &object, AdressLabel::ADRESS_DEFAULT);
    EXPECT_EQ(none.mMethod, "Event");
    EXPECT_EQ(none.mLocation, "a/");
    EXPECT_EQ(none.mName, "b");
    EXPECT_FALSE(none.mIsStatic);
    EXPECT_EQ(none.mAttributes, 1u);
    EXPECT_FALSE(none.mSubscribers);
    // FinishAdressLabel returns false when nobody would receive the call, which is how a caller
    // learns that there is nothing to send.
    EXPECT_FALSE(none.FinishAdressLabel(&object, nullptr));

    // Subscribers without a copy anywhere: still nothing.
    object.OnEventSubscribedByPeer(1, false);
    AdressLabel unsynced(&ExternizableProbe::Event, &object, AdressLabel::ADRESS_DEFAULT);
    EXPECT_FALSE(unsynced.mSubscribers);
    EXPECT_FALSE(unsynced.FinishAdressLabel(&object, nullptr));

    ExternizableProbe one("one");
    SubscribeAndSync(one, {4});
    AdressLabel toOne(&ExternizableProbe::Event, &one, AdressLabel::ADRESS_DEFAULT);
    ASSERT_TRUE(toOne.mSubscribers);
    EXPECT_EQ(sl_test::Channels(*toOne.mSubscribers), std::vector<int>{4});
    // The destination is -2 here although the label can be sent, because the receivers are in
    // mSubscribers. An unsubscribed request also shows -2, so the result of FinishAdressLabel has
    // to decide.
    EXPECT_EQ(toOne.mDestination, -2);
    EXPECT_TRUE(toOne.FinishAdressLabel(&one, nullptr));

    // The label keeps its own copy: later changes of the object do not reach it.
    one.OnRemovedSinkConnector(4);
    EXPECT_EQ(sl_test::Channels(*toOne.mSubscribers), std::vector<int>{4});

    // An origin excluded: the only subscriber is the requester.
    SubscribeAndSync(one, {4});
    {
        // The origin of a label comes from the channel being processed, so this scope object must
        // exist before the label is built.
        FromChannel four(4);
        AdressLabel back(&ExternizableProbe::Event, &one, AdressLabel::ADRESS_EXCLUDE_REQUESTER);
        EXPECT_EQ(back.mOrigin, 4);
        EXPECT_FALSE(back.FinishAdressLabel(&one, nullptr));
        // Channel 4 is still subscribed and still excluded as the requester. Channel 6 is what
        // leaves a receiver and turns the result to true.
        SubscribeAndSync(one, {6});
        AdressLabel others(&ExternizableProbe::Event, &one, AdressLabel::ADRESS_EXCLUDE_REQUESTER);
        EXPECT_TRUE(others.FinishAdressLabel(&one, nullptr));
    }
}

TEST_F(ExternizableTest, RequestsGoToTheSubscriptionChannel) {
    ExternizableProbe object("x");
    AdressLabel unsubscribed(&ExternizableProbe::Request, &object, AdressLabel::ADRESS_DEFAULT);
    // The attributes tell the kinds of call apart: these tests see 1 for Event, 2 for Request, 4
    // for Response and 8 for a member that is not found.
    EXPECT_EQ(unsubscribed.mAttributes, 2u);
    EXPECT_EQ(unsubscribed.mDestination, -2);
    EXPECT_FALSE(unsubscribed.FinishAdressLabel(&object, nullptr));

    // The second argument is the subscription channel, and the request label takes it over as its
    // destination: 8 here.
    object.SetSubscribtionState(12, 8, false);
    AdressLabel subscribed(&ExternizableProbe::Request, &object, AdressLabel::ADRESS_DEFAULT);
    EXPECT_EQ(subscribed.mDestination, 8);
    EXPECT_TRUE(subscribed.FinishAdressLabel(&object, nullptr));
}

TEST_F(ExternizableTest, ResponsesGoToTheLastRequester) {
    ExternizableProbe object("x");
    sl::XmlMessage empty;
    {
        // Without a request so far, the channel being processed answers.
        FromChannel five(5);
        AdressLabel processing(&ExternizableProbe::Response, &object, AdressLabel::ADRESS_DEFAULT);
        EXPECT_EQ(processing.mDestination, 5);
        // Running Request while channel 5 is processed records 5 as the requester. The same call
        // from channel 3 below replaces it.
        ASSERT_EQ(object.LocalInvoke("Request", empty), hx::NoError);
    }
    {
        FromChannel three(3);
        ASSERT_EQ(object.LocalInvoke("Request", empty), hx::NoError);
    }
    ASSERT_EQ(object.GetRequestChannel(), 3);
    // Channel 5 is processed again so that the two possible sources differ: the remembered
    // requester 3 wins over the current channel 5, which is used just when no request has been
    // recorded.
    FromChannel five(5);
    AdressLabel answer(&ExternizableProbe::Response, &object, AdressLabel::ADRESS_DEFAULT);
    EXPECT_EQ(answer.mAttributes, 4u);
    EXPECT_EQ(answer.mDestination, 3);
    EXPECT_TRUE(answer.FinishAdressLabel(&object, nullptr));
}

TEST_F(ExternizableTest, AChannelLabelKeepsItsChannel) {
    ExternizableProbe object("x");
    // Channels 1 and 2 would qualify as receivers of an event, so an unset mSubscribers below
    // shows that an explicit channel is not widened to the subscribers.
    SubscribeAndSync(object, {1, 2});
    AdressLabel five(5);
    // AddMethod fills in the method name and returns the method's description, which is handed on
    // to FinishAdressLabel. The attributes are checked after that second step.
    const sl::MethodInfo* method = five.AddMethod(&ExternizableProbe::Event, &object);
    ASSERT_NE(method, nullptr);
    EXPECT_EQ(five.mMethod, "Event");
    EXPECT_TRUE(five.FinishAdressLabel(&object, method));
    EXPECT_EQ(five.mDestination, 5);
    EXPECT_EQ(five.mAttributes, 1u);
    EXPECT_FALSE(five.mSubscribers);

    // Members of the root are found in the object's record.
    AdressLabel root(5);
    EXPECT_NE(root.AddMethod(&sl::IExternizable::OnUnsubscribeEvent, &object), nullptr);
    EXPECT_EQ(root.mMethod, "OnUnsubscribeEvent");
}

TEST_F(ExternizableTest, AnUnknownMemberGoesEverywhereAndIsLogged) {
    ExternizableProbe object("x");
    // The capture has to exist before the label, since building the label is what logs the error.
    hx_test::LogCapture log(hx::LogError);
    AdressLabel label(&ExternizableProbe::Unlisted, &object, AdressLabel::ADRESS_DEFAULT);
    EXPECT_EQ(label.mMethod, "");
    EXPECT_EQ(label.mAttributes, 8u);
    // With no method found there are no attributes to choose receivers by. The label gets
    // destination -1 and can still be finished, unlike an event without subscribers.
    EXPECT_EQ(label.mDestination, -1);
    EXPECT_TRUE(label.FinishAdressLabel(&object, nullptr));

    ASSERT_TRUE(log.WaitFor("could not identify requested method signature!"));
    std::ostringstream self;
    // The expected text holds the address of the probe's static type information in hexadecimal,
    // so the entry must name the very type that was searched.
    self << ", this: $" << std::hex << reinterpret_cast<std::uintptr_t>(ExternizableProbe::GetStaticTypeInfo())
         << " : could not identify requested method signature!";
    const std::string text = log.Text();
    EXPECT_NE(text.find(self.str()), std::string::npos) << text;
    EXPECT_NE(text.find("src/serialization/src/reflection/CppTypeInfo.cpp"), std::string::npos) << text;
    // One entry: the last piece (the first is the log's start line).
    EXPECT_EQ(log.Find("could not identify"), static_cast<int>(log.Pieces().size()) - 1) << text;
}
