/*
 * Tests Element as an editable tree: attribute order, child versus element indexing, merged char
 * data, removing a child, deep copies, and DataHolder equality. sample() builds one mixed tree of
 * five children, three elements and two pieces of text, which most tests start from. Output is
 * compared through XmlTest::write, so each result is also checked as written XML.
 */
#include <KelXml/Element.h>

#include <gtest/gtest.h>

#include "TestStreams.h"

using Xml::CharData;
using Xml::DataHolder;
using Xml::Element;
using XmlTest::write;

namespace {

// <m:Call a="1"> text <x/> more <y/><x/></m:Call>
std::unique_ptr<Element> sample() {
    // Five children in this order: text, x, text, y, x.
    auto root = std::make_unique<Element>("m:Call");
    root->setAttribute("a", "1");
    root->addChild(std::make_unique<CharData>(DataHolder(" text ")));
    // addChild returns the child it added, which lets setAttribute be chained onto it.
    root->addChild(std::make_unique<Element>("x"))->setAttribute("n", "first");
    root->addChild(std::make_unique<CharData>(DataHolder(" more ")));
    root->addChild(std::make_unique<Element>("y"));
    root->addChild(std::make_unique<Element>("x"))->setAttribute("n", "second");
    return root;
}

}  // namespace

// Setting "b" again replaces its value but keeps its first position. Lookup by name is
// case-sensitive.
TEST(Element, AttributesKeepFirstSetOrderAndReplaceInPlace) {
    Element e("e");
    e.setAttribute("b", "1");
    e.setAttribute("a", "2");
    e.setAttribute("b", "3");
    ASSERT_EQ(e.getAttributeCount(), 2u);
    EXPECT_EQ(e.getAttribute(std::size_t{0})->getName(), "b");
    EXPECT_EQ(e.getAttribute(std::size_t{0})->getValue(), "3");
    EXPECT_EQ(e.getAttribute(std::size_t{1})->getName(), "a");
    EXPECT_EQ(e.getAttribute(std::size_t{2}), nullptr);
    EXPECT_EQ(e.getAttribute("a")->getValue(), "2");
    EXPECT_EQ(e.getAttribute("A"), nullptr);
    EXPECT_EQ(write(e), "<e b=\"3\" a=\"2\"/>");
}

// getChild counts text children, while getElement(index) skips them. getElement(name, n) takes the
// nth element with exactly that name, prefix included.
TEST(Element, ElementIndexSkipsCharDataChildIndexDoesNot) {
    auto root = sample();
    EXPECT_EQ(root->getChildCount(), 5u);
    EXPECT_EQ(root->getElementCount(), 3u);
    EXPECT_EQ(root->getElement(std::size_t{0})->getAttribute("n")->getValue(), "first");
    EXPECT_EQ(root->getElement(std::size_t{1})->getName(), "y");
    EXPECT_EQ(root->getElement(std::size_t{3}), nullptr);
    EXPECT_NE(root->getChild(0)->asCharData(), nullptr);
    EXPECT_EQ(root->getChild(5), nullptr);
    EXPECT_EQ(root->getElement("x", 1)->getAttribute("n")->getValue(), "second");
    EXPECT_EQ(root->getElement("x", 2), nullptr);
    EXPECT_EQ(root->getElement("X", 0), nullptr);
    EXPECT_EQ(root->getElement("Call", 0), nullptr);
}

// " text " and " more " join with both spaces kept. setCharData replaces both pieces with one, so
// 5 children become 4. An empty DataHolder removes the text entirely, leaving 3.
TEST(Element, CharDataIsConcatenatedAndReplacedAsOne) {
    auto root = sample();
    EXPECT_EQ(root->getCharData().toString(), " text  more ");
    root->setCharData(DataHolder("new"));
    EXPECT_EQ(root->getCharData().toString(), "new");
    EXPECT_EQ(root->getChildCount(), 4u);
    EXPECT_EQ(root->getElementCount(), 3u);
    root->setCharData(DataHolder());
    EXPECT_EQ(root->getChildCount(), 3u);
    EXPECT_TRUE(root->getCharData().empty());
}

// The element is owned by the caller from now on and stays usable.
TEST(Element, ExtractChildRemovesWithoutDeleting) {
    auto root = sample();
    Element* y = root->getElement("y", 0);
    std::unique_ptr<Xml::Object> taken = root->extractChild(y);
    ASSERT_EQ(taken.get(), y);
    EXPECT_EQ(root->getElementCount(), 2u);
    EXPECT_EQ(root->getChildCount(), 4u);
    EXPECT_EQ(root->getElement(std::size_t{1})->getAttribute("n")->getValue(), "second");
    EXPECT_EQ(root->extractChild(y), nullptr);  // no longer a child
    EXPECT_EQ(y->getName(), "y");
}

// Changes made to the original after copying must not reach the copy, whether it was
// copy-constructed, cloned or assigned.
TEST(Element, CopyIsDeepAndIndependent) {
    auto root = sample();
    Element copy(*root);
    root->getElement("x", 0)->setAttribute("n", "changed");
    root->setCharData(DataHolder("gone"));
    EXPECT_EQ(copy.getElement("x", 0)->getAttribute("n")->getValue(), "first");
    EXPECT_EQ(copy.getCharData().toString(), " text  more ");
    EXPECT_EQ(copy.getElementCount(), 3u);
    std::unique_ptr<Element> cloned = copy.clone();
    EXPECT_EQ(write(*cloned), write(copy));
    Element assigned("other");
    assigned = copy;
    EXPECT_EQ(write(assigned), write(copy));
    EXPECT_EQ(write(copy),
              "<m:Call a=\"1\"> text <x n=\"first\"/> more <y/><x n=\"second\"/></m:Call>");
}

// Equality compares the whole text. The length is counted, not found by a NUL, so an embedded NUL
// belongs to the value.
TEST(Element, DataHolderEqualityIsWholeText) {
    EXPECT_TRUE(DataHolder("true") == DataHolder(std::string("true")));
    EXPECT_FALSE(DataHolder("true") == DataHolder("true "));
    const char bytes[] = {'a', '\0', 'b'};
    DataHolder withNul(bytes, 3);
    EXPECT_EQ(withNul.size(), 3u);
    EXPECT_EQ(static_cast<std::string>(withNul), std::string(bytes, 3));
}
