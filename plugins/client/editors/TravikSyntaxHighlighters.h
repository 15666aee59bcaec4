// The five languages of the text editor: Ogre material scripts, JavaScript,
// Wavefront OBJ and MTL, and XML (also scene files and COLLADA). Each only
// adds its rules to the engine, in order; later rules colour over earlier ones.
#pragma once

#include "ITravikSyntaxHighlighter.h"

class TravikMaterialHighlighter : public ITravikSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit TravikMaterialHighlighter(QTextDocument* document);
};

class TravikJavaScriptHighlighter : public ITravikSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit TravikJavaScriptHighlighter(QTextDocument* document);
};

class TravikObjHighlighter : public ITravikSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit TravikObjHighlighter(QTextDocument* document);
};

class TravikMtlHighlighter : public ITravikSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit TravikMtlHighlighter(QTextDocument* document);
};

class TravikXmlHighlighter : public ITravikSyntaxHighlighter
{
    Q_OBJECT
public:
    explicit TravikXmlHighlighter(QTextDocument* document);
};
