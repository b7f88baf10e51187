// The KwSave_WebStream module: the publish save filter class, registered with the four catalog
// entries of its save formats.
#include "Filters/Framework/KwFilterModule.h"
#include "Filters/Vector/KwSave_WebStream/FilterSaveXML.h"

KW_SINGLE_FILTER_MODULE(kw::websave::CKwFilterSaveXML, "KwSave_WebStream.KwFilterSaveXML", "KwFilterSaveXML",
                        CLSID_KWFILTERSAVEXML_TEXT, "{5F96A4F9-EDA7-47E1-8D9F-41C09D620F5C}")
