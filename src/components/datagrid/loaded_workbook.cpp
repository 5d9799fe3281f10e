/*
 * Holds one signal, created on the first call and never deleted, so references to it stay valid
 * even during shutdown.
 */
#include "components/datagrid/loaded_workbook.h"

namespace vellora {

framework::Signal<WorkbookSheets>& loaded_workbook()
{
    static auto* sheets = new framework::Signal<WorkbookSheets>(WorkbookSheets{});
    return *sheets;
}

} // namespace vellora
